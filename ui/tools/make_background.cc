// Draws the main window's background picture, 960 x 720 pixels, and saves it
// as a JPEG: make_background OUT.jpg. The picture is kept light so that the
// controls' black, green and purple text stays readable on it: a pale sky
// gradient, faint ledger lines like the rows of a record file, and a kestrel
// in flight drawn from a few curves in the lower right corner.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>
#include <iterator>

namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 720;

void DrawSky(QPainter& p) {
  QLinearGradient sky(0, 0, 0, kHeight);
  sky.setColorAt(0.0, QColor(226, 236, 246));
  sky.setColorAt(0.55, QColor(244, 247, 251));
  sky.setColorAt(1.0, QColor(236, 230, 218));
  p.fillRect(0, 0, kWidth, kHeight, sky);

  QRadialGradient sun(760, 140, 260);
  sun.setColorAt(0.0, QColor(255, 248, 225, 170));
  sun.setColorAt(1.0, QColor(255, 248, 225, 0));
  p.fillRect(0, 0, kWidth, kHeight, sun);
}

// Rows of a ledger: thin horizontal rules every 24 pixels, a margin rule,
// and faint blocks standing for fields of fixed-length records.
void DrawLedger(QPainter& p) {
  p.setPen(QPen(QColor(170, 190, 210, 60), 1));
  for (int y = 24; y < kHeight; y += 24) p.drawLine(0, y, kWidth, y);
  p.setPen(QPen(QColor(200, 120, 120, 70), 1));
  p.drawLine(56, 0, 56, kHeight);

  const int widths[] = {48, 96, 32, 64, 24, 80};
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(150, 170, 195, 20));
  for (int row = 0; row < kHeight / 24; ++row) {
    int x = 64 + (row * 37) % 40;
    for (int f = 0; x < kWidth - 40; ++f) {
      int w = widths[(row + f) % 6];
      p.drawRect(x, row * 24 + 8, w, 9);
      x += w + 12;
    }
  }
}

// A kestrel seen from below with spread wings: the outline of the right half
// as curves from the top of the head to the end of the tail, then the same
// curves mirrored and walked back for the left half.
QPainterPath KestrelOutline() {
  struct Cubic {
    QPointF c1, c2, to;
  };
  const QPointF head(0, -40);
  const Cubic right[] = {
      {{6, -40}, {10, -34}, {10, -26}},     // head
      {{12, -20}, {14, -18}, {18, -18}},    // neck to shoulder
      {{60, -34}, {120, -42}, {190, -30}},  // wing, leading edge to its tip
      {{150, -14}, {80, 0}, {22, 10}},      // wing, trailing edge
      {{16, 30}, {20, 62}, {24, 92}},       // tail, side
      {{14, 96}, {6, 97}, {0, 97}},         // tail, rounded end
  };
  auto mirror = [](QPointF q) { return QPointF(-q.x(), q.y()); };
  QPainterPath outline(head);
  for (const Cubic& c : right) outline.cubicTo(c.c1, c.c2, c.to);
  constexpr int kCount = static_cast<int>(std::size(right));
  for (int i = kCount - 1; i >= 0; --i) {
    const QPointF from = i > 0 ? right[i - 1].to : head;
    outline.cubicTo(mirror(right[i].c2), mirror(right[i].c1), mirror(from));
  }
  outline.closeSubpath();
  return outline;
}

void DrawKestrel(QPainter& p) {
  p.save();
  p.translate(730, 500);
  p.rotate(-8);
  p.scale(1.2, 1.2);

  const QPainterPath bird = KestrelOutline();
  QLinearGradient plumage(0, -40, 0, 97);
  plumage.setColorAt(0.0, QColor(176, 112, 68, 80));
  plumage.setColorAt(1.0, QColor(128, 84, 54, 80));
  p.setPen(QPen(QColor(110, 70, 40, 100), 1.5));
  p.setBrush(plumage);
  p.drawPath(bird);

  // The dark bars near the wing tips and the band at the end of the tail.
  p.setPen(QPen(QColor(90, 60, 35, 70), 2.0));
  for (double side : {1.0, -1.0}) {
    for (int i = 0; i < 4; ++i) {
      double x = 120 + 16 * i;
      p.drawLine(QPointF(side * x, -36 + 2.5 * i), QPointF(side * (x - 10), -20 + 2 * i));
    }
  }
  p.drawLine(QPointF(-20, 84), QPointF(20, 84));
  p.restore();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_background OUT.jpg\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    DrawSky(p);
    DrawLedger(p);
    DrawKestrel(p);
  }
  if (!image.save(QString::fromLocal8Bit(argv[1]), "JPEG", 88)) {
    std::fprintf(stderr, "could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
