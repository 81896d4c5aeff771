// The run console under a flood: a script prints N lines of 100 bytes
// (default 500 000, about 50 MB) through the real qn into the editor's
// console. Prints the time until the run has ended and been shown, the
// longest stall of the event loop (how long the window could not answer),
// and the editor's peak memory.
//
//   bench_console [LINES]    (QT_QPA_PLATFORM=offscreen without a display)

#include "app/qneMain.h"
#include "app/runconsole.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <string>

namespace {
long peakKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quarn Editor"));
  const int lines = argc > 1 ? std::atoi(argv[1]) : 500000;
  TmForm window({{}, QStringLiteral(QUARN_BIN_DIR "/"), nullptr});
  window.show();
  window.setDocumentText(QStringLiteral("var i: Integer; s: string;\r\nbegin\r\n  s := StringOfChar('x', 99);\r\n"
                                        "  for i := 1 to %1 do WriteLn(s);\r\nend.\r\n")
                             .arg(lines));
  const long before = peakKilobytes();

  QEventLoop loop;  // (not app.exec: quitting the application would close the window)
  QElapsedTimer clock, sinceTick;
  qint64 longestStall = 0;
  QTimer tick;
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longestStall = std::max(longestStall, sinceTick.restart());
    if (!window.isRunning() && clock.elapsed() > 100) loop.quit();
  });
  clock.start();
  sinceTick.start();
  window.RunQNClick();
  tick.start();
  loop.exec();
  window.runConsole()->flush();
  const qint64 total = clock.elapsed();
  std::printf("lines printed     %d\n", lines);
  std::printf("lines received    %lld\n", static_cast<long long>(window.runConsole()->receivedLines()));
  std::printf("characters kept   %lld (limit %lld)\n", static_cast<long long>(window.runConsole()->text().size()),
              static_cast<long long>(RunConsole::MaxCharacters));
  std::printf("time to the end   %lld ms (%.1f MB/s)\n", static_cast<long long>(total),
              lines * 100.0 / 1e6 / (total / 1000.0));
  std::printf("longest stall     %lld ms\n", static_cast<long long>(longestStall));
  std::printf("peak memory       %ld MB (before the run %ld MB)\n", peakKilobytes() / 1024, before / 1024);
  return 0;
}
