// kor_screenshots OUTDIR: runs the sample module on the Qt backend and saves
// what a person sees at three moments: the form of a student (form.png), the
// browse list just filled with its progress bar (list.png) and the preview of
// the printed listing (preview.png). scripts/screenshots runs it under a
// virtual X display, so the pictures are what X draws.
#include <QtCore/QDir>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <string>

#include "kor/report.h"
#include "kor/window.h"
#include "qt_backend.h"
#include "qt_user.h"
#include "sample_module.h"

namespace {

using namespace kor::sample;

// The target window as the screen shows it.
void Shoot(kor::ui::qt::QtBackend& b, const QString& path) {
  KorWindow* w = Wsl$GetTargetWindow();
  QWidget* top = w == nullptr ? nullptr : b.WindowWidget(*w);
  if (top == nullptr) return;
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  QScreen* screen = top->screen();
  const QRect r = top->frameGeometry();
  QPixmap shot = screen->grabWindow(0, r.x(), r.y(), r.width(), r.height());
  if (shot.isNull()) shot = top->grab();
  std::printf("%s: %s\n", path.toStdString().c_str(), shot.save(path) ? "saved" : "NOT SAVED");
}

// A student's photograph: a plain drawn likeness, as a camera would give.
void MakePhoto(const QString& path) {
  QImage img(240, 300, QImage::Format_RGB32);
  img.fill(QColor(0xdd, 0xe6, 0xee));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x3c, 0x4f, 0x6b));
  p.drawEllipse(QPointF(120, 330), 110, 110);
  p.setBrush(QColor(0xe9, 0xc2, 0x9b));
  p.drawEllipse(QPointF(120, 130), 58, 70);
  p.setBrush(QColor(0x4a, 0x33, 0x22));
  p.drawChord(QRectF(58, 52, 124, 110), 0, 180 * 16);
  p.end();
  img.save(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kor_screenshots OUTDIR\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  kor::ui::qt::QtBackend& b = kor::ui::qt::Install();
  QDir().mkpath(out);
  const QString photos = out + "/photos";
  QDir().mkpath(photos);
  MakePhoto(photos + "/ogr7.png");
  Kor$SETPATH(photos.toLocal8Bit().constData());

  Table t = MakeTable(100);
  {
    kor::ui::qt::QtUser user(b);
    user.then([&] { Shoot(b, out + "/list.png"); });
    user.select(kBrowseList, 7);
    user.click(kBrowseChange);
    user.then([&] { Shoot(b, out + "/form.png"); });
    user.click(kFormCancel);
    user.click(kBrowseExit);
    BrowseStudents(t);
  }
  {
    kor::ui::qt::QtUser user(b);
    user.click(kSelectPrepare);
    user.then([&] { Shoot(b, out + "/preview.png"); });
    user.click(KOR_PREVIEW_CLOSE);
    user.click(kSelectExit);
    PrintStudents(t);
  }
  Wsl$CloseDown();
  kor::ui::UseScriptedBackend();
  return 0;
}
