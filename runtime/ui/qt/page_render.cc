// Report pages drawn with QPainter: the same code draws the preview, the
// printer's pages and PDF files, so they agree to the tenth of a millimetre.
#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>

#include "qt_backend.h"

namespace kor::ui::qt {
namespace {

// Page units are tenths of a millimetre; a point is 254/72 of them.
constexpr double kUnitsPerPoint = 254.0 / 72.0;

QFont PageFont(int32_t points, bool bold) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(points * kUnitsPerPoint))));
  f.setBold(bold);
  f.setHintingPreference(QFont::PreferNoHinting);  // the same shapes at every zoom
  return f;
}

Qt::Alignment AlignOf(report::Align a) {
  switch (a) {
    case report::Align::kCenter: return Qt::AlignHCenter;
    case report::Align::kRight: return Qt::AlignRight;
    default: return Qt::AlignLeft;
  }
}

// Letters along a circle of radius r around the origin. On the upper arc
// they read left to right with their feet on the circle; on the lower arc
// they stand upright with their heads toward the centre.
void ArcText(QPainter& p, const QString& text, double r, bool upper, const QFont& font) {
  p.setFont(font);
  const QFontMetricsF fm(font);
  const double spacing = fm.horizontalAdvance(QLatin1Char(' ')) * 0.25;
  double total = 0;
  for (const QChar ch : text) total += fm.horizontalAdvance(ch) + spacing;
  total -= spacing;
  // Angles are clockwise from the top, in degrees.
  double angle = upper ? -(total / r) * 90.0 / M_PI : 180.0 + (total / r) * 90.0 / M_PI;
  for (const QChar ch : text) {
    const double w = fm.horizontalAdvance(ch);
    const double half = (w / 2) / r * 180.0 / M_PI;
    angle += upper ? half : -half;
    p.save();
    if (upper) {
      p.rotate(angle);
      p.drawText(QPointF(-w / 2, -r), QString(ch));
    } else {
      p.rotate(angle - 180.0);
      p.drawText(QPointF(-w / 2, r + fm.ascent()), QString(ch));
    }
    p.restore();
    const double rest = (w / 2 + spacing) / r * 180.0 / M_PI;
    angle += upper ? rest : -rest;
  }
}

}  // namespace

void DrawEmblem(QPainter& p, const QRectF& box) {
  const double d = std::min(box.width(), box.height());
  if (d <= 0) return;
  const QColor navy(0x1d, 0x35, 0x57), gold(0xc9, 0xa2, 0x27), paper(0xfb, 0xf8, 0xef);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.center());
  p.scale(d / 200.0, d / 200.0);  // the emblem is drawn on a 200 × 200 square
  // The seal: a navy disc, a gold ring, a paper-coloured field.
  p.setPen(Qt::NoPen);
  p.setBrush(navy);
  p.drawEllipse(QPointF(0, 0), 100, 100);
  p.setPen(QPen(gold, 3));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(0, 0), 94, 94);
  p.setPen(QPen(gold, 2));
  p.setBrush(paper);
  p.drawEllipse(QPointF(0, 0), 64, 64);
  // The name on the ring, the year of founding beneath.
  QFont ring(QStringLiteral("DejaVu Sans"));
  ring.setPixelSize(15);
  ring.setBold(true);
  ring.setHintingPreference(QFont::PreferNoHinting);
  p.setPen(paper);
  ArcText(p, QStringLiteral("KOLVARİ ÜNİVERSİTESİ"), 72, true, ring);
  ring.setPixelSize(13);
  ArcText(p, QStringLiteral("★ 1977 ★"), 70, false, ring);
  // An open book, its pages lined, a flame of learning above it.
  QPainterPath flame;
  flame.moveTo(0, -52);
  flame.cubicTo(14, -38, 12, -24, 0, -14);
  flame.cubicTo(-12, -24, -14, -38, 0, -52);
  p.setPen(Qt::NoPen);
  p.setBrush(gold);
  p.drawPath(flame);
  QPainterPath inner;
  inner.moveTo(0, -40);
  inner.cubicTo(6, -32, 5, -24, 0, -19);
  inner.cubicTo(-5, -24, -6, -32, 0, -40);
  p.setBrush(QColor(0xe8, 0x6a, 0x1d));
  p.drawPath(inner);
  for (int side : {-1, 1}) {
    QPainterPath page;
    page.moveTo(0, -4);
    page.cubicTo(side * 14, -12, side * 34, -12, side * 46, -6);
    page.lineTo(side * 46, 36);
    page.cubicTo(side * 34, 30, side * 14, 30, 0, 38);
    page.closeSubpath();
    p.setPen(QPen(navy, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.setPen(QPen(navy, 1.6, Qt::SolidLine, Qt::RoundCap));
    for (int line = 0; line < 4; ++line) {
      const double y = 4 + line * 8;
      p.drawLine(QPointF(side * 8, y - 2), QPointF(side * 38, y - 4));
    }
  }
  p.restore();
}

void RenderPage(QPainter& p, const report::Page& page, const QRectF& target) {
  if (page.width <= 0 || page.height <= 0) return;
  p.save();
  p.translate(target.topLeft());
  p.scale(target.width() / page.width, target.height() / page.height);
  for (const report::Item& it : page.items) {
    switch (it.kind) {
      case report::ItemKind::kText: {
        const QFont f = PageFont(it.size, it.bold);
        p.setFont(f);
        p.setPen(Qt::black);
        const double line = QFontMetricsF(f).height();
        const double w = it.w > 0 ? it.w : page.width - it.x;
        const double h = it.h > 0 ? it.h : line;
        const Qt::Alignment v = it.h > 0 ? Qt::AlignVCenter : Qt::AlignTop;
        p.drawText(QRectF(it.x, it.y, w, h),
                   static_cast<int>(AlignOf(it.align) | v | Qt::TextDontClip), Q(it.text));
        break;
      }
      case report::ItemKind::kLine:
        p.setPen(QPen(Qt::black, std::max(it.pen, 1), Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(it.x, it.y), QPointF(it.x + it.w, it.y + it.h));
        break;
      case report::ItemKind::kBox:
        p.setPen(QPen(Qt::black, std::max(it.pen, 1)));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(it.x, it.y, it.w, it.h));
        break;
      case report::ItemKind::kImage: {
        const QRectF box(it.x, it.y, it.w, it.h);
        if (it.text == "emblem") {
          DrawEmblem(p, box);
        } else {
          QImage img(Q(it.text));
          if (!img.isNull()) {
            const QSizeF fit = QSizeF(img.size()).scaled(box.size(), Qt::KeepAspectRatio);
            p.drawImage(QRectF(box.topLeft(), fit), img);
          }
        }
        break;
      }
      default: break;
    }
  }
  p.restore();
}

}  // namespace kor::ui::qt
