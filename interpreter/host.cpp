#include "interpreter/host.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "compiler/compiler.h"
#include "host/quarn.h"
#include "host/units.h"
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

uint8_t BaseOf(const TPSType* t) { return t ? static_cast<uint8_t>(t->BaseType) : 0; }

std::map<std::string, HostSignature, std::less<>> ReadSignatures() {
  std::map<std::string, HostSignature, std::less<>> out;
  TPSPascalCompiler compiler;
  compiler.OnUses = [&out](TPSPascalCompiler& c, const std::string& unit) {
    if (unit != "SYSTEM") return false;
    for (const std::string& d : quarn::SystemDeclarations()) c.RegisterHostFunction(d);
    // An image names the routines of the units it used like SYSTEM's.
    for (const quarn::ScriptUnit& unit : quarn::ScriptUnits()) quarn::RegisterScriptUnit(c, unit);
    const auto& procs = c.RegProcs();
    for (size_t i = 0; i < procs.size(); ++i) {
      const TPSRegProc& p = procs[i];
      HostSignature s;
      s.name = p.OrgName.empty() ? p.Name : p.OrgName;
      s.importDecl += static_cast<char>(p.Decl.Result ? 1 : 0);
      s.resultBase = BaseOf(p.Decl.Result);
      for (const TPSParameterDecl& param : p.Decl.Params) {
        s.importDecl += static_cast<char>(param.Mode != pmIn ? 1 : 0);
        s.paramBases.push_back(BaseOf(param.ParamType));
      }
      // Assigned takes a value of any type (the compiler passes its own).
      if (p.Name == "!ASSIGNED") s.paramBases.assign(s.paramBases.size(), 0);
      out[p.Name] = std::move(s);
    }
    return true;
  };
  compiler.CompileText("begin end.");
  return out;
}

}  // namespace

const HostSignature* FindHostSignature(std::string_view upperName) {
  static const auto table = ReadSignatures();
  auto it = table.find(upperName);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace qvm
