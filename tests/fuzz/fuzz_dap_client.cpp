// Fuzz target: any bytes as what a debug adapter sends the editor, in
// uneven pieces, through the message reader and the debugger session that
// handles events and answers. Besides the sanitizers it checks that a
// message read is read again the same after framing it anew, and that
// nothing comes out of a reader once it has found the stream broken.

#include "app/debug/dapclient.h"
#include "app/debug/debugsession.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
  DapReader reader;
  DebugSession session;
  qsizetype at = 0;
  for (qsizetype piece = 1; at < input.size(); piece = piece * 3 % 61 + 1) {
    const QByteArray bytes = input.mid(at, piece);
    at += piece;
    session.client().receive(bytes);
    reader.append(bytes);
    const bool broken = !reader.error().isEmpty();
    while (const std::optional<QJsonObject> message = reader.next()) {
      if (broken) __builtin_trap();
      DapReader again;
      again.append(DapReader::frame(*message));
      if (again.next() != message) __builtin_trap();
    }
  }
  return 0;
}
