#include "interpreter/host.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "host/declarations.h"
#include "interpreter/hostsig.h"

namespace qvm {

void HostTable::Add(const HostRoutine* routines, size_t count) {
  routines_.insert(routines_.end(), routines, routines + count);
}

const HostRoutine* HostTable::Find(std::string_view upperName) const {
  for (const HostRoutine& r : routines_)
    if (upperName == r.name) return &r;
  return nullptr;
}

const HostTable& HostTable::Default() {
  static const HostTable table = [] {
    HostTable t;
    // One line per family of lib/.
    RegisterCore(t);
    RegisterConsole(t);
    RegisterStrings(t);
    RegisterConvert(t);
    RegisterMath(t);
    RegisterTime(t);
    RegisterEnvironment(t);
    RegisterRussian(t);
    RegisterFileInfo(t);
    RegisterCrypto(t);
    RegisterNet(t);
    RegisterDesktop(t);
    RegisterProcess(t);
    RegisterSystemInfo(t);
    RegisterRegistry(t);
    RegisterFiles(t);
    RegisterIni(t);
    RegisterUnits(t);
    return t;
  }();
  return table;
}

namespace {

HostSignature SignatureOf(const quarn::PrebuiltRoutine& p) {
  HostSignature s;
  s.name = p.name;
  s.importDecl = p.importDecl;
  s.resultBase = p.resultBase;
  s.paramBases.assign(p.paramBases.begin(), p.paramBases.end());
  // Assigned takes a value of any type (the compiler passes its own).
  if (p.upperName == "!ASSIGNED") s.paramBases.assign(s.paramBases.size(), 0);
  return s;
}

}  // namespace

// From the table the build made by registering the built-ins, SYSTEM and
// the units (an image names a unit's routines like SYSTEM's). Only the
// routines an image imports are looked up: a script calls a few.
const HostSignature* FindHostSignature(std::string_view upperName) {
  static std::map<std::string, HostSignature, std::less<>> made;
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  if (auto it = made.find(upperName); it != made.end()) return &it->second;
  quarn::PrebuiltRoutine p;
  if (!quarn::FindPrebuiltRoutine(upperName, p)) return nullptr;
  return &made.emplace(std::string(upperName), SignatureOf(p)).first->second;
}

}  // namespace qvm
