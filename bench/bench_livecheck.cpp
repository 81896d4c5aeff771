// The check while typing on a script of about 10 000 lines (default): the
// time of one check as the worker thread runs it (the compile and the
// editor's column conversion), and what the UI thread spends per change
// (taking the text and starting the check), which is all the typing waits for.
//
//   bench_livecheck [LINES]    (QT_QPA_PLATFORM=offscreen without a display)

#include "app/livecheck.h"
#include "app/qneMain.h"
#include "app/scriptcheck.h"

#include "host/quarn.h"

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Procedures of nine lines each, then a main block calling one of them.
QString script(int lines) {
  QString text = QStringLiteral("var total: Integer; s: string;\r\n");
  int procedures = std::max(1, lines / 9);
  for (int k = 0; k < procedures; ++k)
    text += QStringLiteral(
                "procedure Step%1(x: Integer);\r\nvar y: Integer;\r\nbegin\r\n"
                "  y := x * 2 + %1;\r\n  if y > 10 then\r\n    total := total + y\r\n"
                "  else\r\n    total := total - 1;\r\n  s := IntToStr(y);\r\nend;\r\n")
                .arg(k);
  return text + QStringLiteral("begin\r\n  Step0(1);\r\nend.\r\n");
}

double medianMs(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quarn Editor"));
  const int lines = argc > 1 ? std::atoi(argv[1]) : 10000;
  const QString text = script(lines);
  const int counted = int(text.count('\n'));
  TextFormat format;

  std::vector<double> checks;
  bool ok = true;
  for (int run = 0; run < 15; ++run) {
    QElapsedTimer clock;
    clock.start();
    ok = scriptcheck::check(text, format).ok && ok;
    checks.push_back(clock.nsecsElapsed() / 1e6);
  }
  // The compiler alone, on the bytes the check hands it.
  const std::string bytes = scriptcheck::scriptBytes(text, format).toStdString();
  std::vector<double> compiles;
  for (int run = 0; run < 15; ++run) {
    QElapsedTimer clock;
    clock.start();
    int col = 0, row = 0;
    std::string message;
    quarn::CompileCheck(bytes, false, col, row, message);
    compiles.push_back(clock.nsecsElapsed() / 1e6);
  }
  // The same text with an error on its last line: the check goes to the end.
  QString broken = text;
  broken.replace(QStringLiteral("Step0(1)"), QStringLiteral("Stepp(1)"));
  std::vector<double> failing;
  for (int run = 0; run < 15; ++run) {
    QElapsedTimer clock;
    clock.start();
    scriptcheck::check(broken, format);
    failing.push_back(clock.nsecsElapsed() / 1e6);
  }

  // In the window: the UI thread's share of one change, and the time from
  // the change to the underline (the pause included).
  TmForm window({{}, QString(), nullptr});
  window.show();
  window.setDocumentText(broken);
  LiveCheck* check = window.liveCheck();
  QSignalSpy shown(check, &LiveCheck::checked);
  shown.wait(10000);
  std::vector<double> uiShare;
  std::vector<double> toUnderline;
  for (int run = 0; run < 9; ++run) {
    shown.clear();
    QElapsedTimer clock;
    clock.start();
    window.editor()->insertAt(QStringLiteral(" "), 0, 0);
    QApplication::processEvents();
    const double afterChange = clock.nsecsElapsed() / 1e6;
    // The pause elapses, then the check starts on the UI thread.
    QElapsedTimer start;
    while (!check->isChecking() && shown.isEmpty()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    start.start();
    QApplication::processEvents();
    uiShare.push_back(afterChange + start.nsecsElapsed() / 1e6);
    shown.wait(10000);
    toUnderline.push_back(clock.nsecsElapsed() / 1e6);
  }

  std::printf("script: %d lines, %s\n", counted, ok ? "compiles" : "DOES NOT COMPILE");
  std::printf("the compiler alone (quarn::CompileCheck):  median %.2f ms\n", medianMs(compiles));
  std::printf("check on the worker (compiles):           median %.2f ms\n", medianMs(checks));
  std::printf("check on the worker (error on last line): median %.2f ms\n", medianMs(failing));
  std::printf("UI thread per change (edit + start):      median %.2f ms\n", medianMs(uiShare));
  std::printf("change to underline (%d ms pause incl.):  median %.1f ms\n", LiveCheck::DelayMs, medianMs(toUnderline));
  return ok ? 0 : 1;
}
