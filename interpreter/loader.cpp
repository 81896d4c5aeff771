#include "interpreter/loader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interpreter/hostsig.h"
#include "interpreter/optimize.h"
#include "interpreter/resolve.h"
#include "interpreter/verify.h"

namespace qvm {

namespace {

bool Fail(LoadError& error, ErrorKind kind, std::string reason) {
  error.kind = kind;
  error.reason = std::move(reason);
  return false;
}

uint32_t LongAt(const std::string& bytes, size_t at) { return qcode::ReadLong(bytes, at); }

// The image reader's reasons, sorted into the kinds a script sees.
ErrorKind KindOfReaderError(const std::string& why) {
  auto has = [&](const char* s) { return why.find(s) != std::string::npos; };
  if (has("code of procedure") && !has("outside the image") && !has("truncated"))
    return has("unknown opcode") ? ErrorKind::erInvalidOpcode : ErrorKind::erInvalidOpcodeParameter;
  if (has("truncated")) return ErrorKind::erUnexpectedEof;
  if (has("magic") || has("count larger")) return ErrorKind::erInvalidHeader;
  if (has("format build")) return ErrorKind::erVersionError;
  if (has("main procedure")) return ErrorKind::erNoMainProc;
  if (has("variable")) return ErrorKind::erOutOfGlobalVarsRange;
  if (has("procedure flags") || has("outside the image")) return ErrorKind::erOutOfProcRange;
  return ErrorKind::erInvalidType;
}

bool CheckHeader(const std::string& bytes, LoadError& error) {
  if (bytes.size() < 28)
    return Fail(error, ErrorKind::erUnexpectedEof,
                "header: " + std::to_string(bytes.size()) + " bytes, at least 28 needed (offset 0)");
  if (LongAt(bytes, 0) != qimage::Magic)
    return Fail(error, ErrorKind::erInvalidHeader, "header: bad magic, not a compiled script (offset 0)");
  if (LongAt(bytes, 4) != qimage::FormatBuild)
    return Fail(error, ErrorKind::erVersionError,
                "header: format build " + std::to_string(LongAt(bytes, 4)) + ", only 23 is supported (offset 4)");
  if (LongAt(bytes, 24) != 0)
    return Fail(error, ErrorKind::erInvalidHeader, "header: reserved field is not 0 (offset 24)");
  const size_t rest = bytes.size() - 28;
  const uint64_t types = LongAt(bytes, 8), procs = LongAt(bytes, 12), vars = LongAt(bytes, 16);
  if (types * 5 + procs * 2 + vars * 5 > rest)
    return Fail(error, ErrorKind::erUnexpectedEof, "header: table counts larger than the image (offset 8)");
  if (LongAt(bytes, 20) == 0xFFFFFFFF)
    return Fail(error, ErrorKind::erNoMainProc, "header: the image has no main procedure (offset 20)");
  return true;
}

std::string ImportText(const std::string& decl) {
  std::string out;
  for (char c : decl) {
    if (!out.empty()) out += ' ';
    out += c ? "01" : "00";
    if (c != 0 && c != 1) out.back() = '?';
  }
  return out.empty() ? "empty" : out;
}

bool LoadExternal(const qimage::Proc& ip, uint32_t number, const HostTable& host, ProcDesc& proc, LoadError& error) {
  const std::string where = "procedure " + std::to_string(number) + " (external " + ip.name + ")";
  const HostSignature* sig = FindHostSignature(ip.name);
  const HostRoutine* routine = host.Find(ip.name);
  if (!sig && !routine) return Fail(error, ErrorKind::erCannotImport, where + ": no such routine in qn");
  if (sig && (ip.flags & 3) == 3 && ip.importDecl != sig->importDecl)
    return Fail(
        error, ErrorKind::erCannotImport,
        where + ": import declaration " + ImportText(ip.importDecl) + " does not match " + ImportText(sig->importDecl));
  if (!sig && (ip.flags & 3) == 3) {
    // A "!" routine of qn's own without a compiler declaration: take the image's form.
  }
  const std::string& decl = sig ? sig->importDecl : ip.importDecl;
  if (decl.empty()) return Fail(error, ErrorKind::erCannotImport, where + ": no declaration to call it by");
  proc.sig.hasResult = decl[0] != 0;
  proc.sig.hostResultBase = sig ? sig->resultBase : 0;
  for (size_t i = 1; i < decl.size(); ++i) {
    Signature::Param p;
    p.byRef = decl[i] != 0;
    p.hostBase = sig && i - 1 < sig->paramBases.size() ? sig->paramBases[i - 1] : 0;
    proc.sig.params.push_back(p);
  }
  proc.fn = routine ? routine->fn : nullptr;
  proc.name = sig ? sig->name : ip.name;
  return true;
}

std::string GiB(uint64_t bytes) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", static_cast<double>(bytes) / (uint64_t{1} << 30));
  std::string s = b;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s + " GiB";
}

// A type whose storage is more than qn holds (2 GiB) is the script's limit,
// not damage: said so, with what the global variables need when they use it.
bool CheckDataSize(const qimage::Image& image, LoadError& error) {
  constexpr uint64_t kMax = uint64_t{1} << 31;
  const std::vector<uint64_t> bytes = StorageBytes(image);
  uint64_t globals = 0;
  bool globalTooLarge = false;
  for (const qimage::Var& v : image.vars) {
    if (v.typeNo >= bytes.size()) continue;
    globals += bytes[v.typeNo];
    globalTooLarge = globalTooLarge || bytes[v.typeNo] > kMax;
  }
  std::string what;
  if (globalTooLarge) {
    what = "the global variables need " + GiB(globals);
  } else {
    for (uint32_t i = 0; i < bytes.size() && what.empty(); ++i)
      if (bytes[i] > kMax) what = "a variable needs " + GiB(bytes[i]);
  }
  if (what.empty()) return true;
  error.scriptLimit = true;
  return Fail(error, ErrorKind::erOutOfMemory, what + "; qn holds at most 2 GiB");
}

}  // namespace

bool LoadProgram(const std::string& bytes, const HostTable& host, Program& prog, LoadError& error,
                 const LoadOptions& options) {
  if (!CheckHeader(bytes, error)) return false;
  std::string why;
  if (!qimage::ReadImage(bytes, prog.image, why)) return Fail(error, KindOfReaderError(why), why);
  const qimage::Image& image = prog.image;
  if (!CheckDataSize(image, error)) return false;
  if (!prog.types.Build(image, why)) return Fail(error, ErrorKind::erInvalidType, why);
  prog.refType.kind = Kind::Pointer;
  prog.refType.size = 16;
  prog.refType.align = 8;
  prog.refType.number = 0xFFFFFFFF;
  prog.refType.name = "reference";

  for (uint32_t i = 0; i < image.vars.size(); ++i) prog.globals.push_back(&prog.types[image.vars[i].typeNo]);

  // Procedure table.
  prog.procs.resize(image.procs.size());
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (uint32_t i = 0; i < image.procs.size(); ++i) {
    const qimage::Proc& ip = image.procs[i];
    ProcDesc& proc = prog.procs[i];
    proc.number = i;
    proc.imageName = ip.name;
    const uint8_t f = ip.flags;
    if (!(f == 1 || f == 2 || f == 3 || f == 5 || f == 6 || f == 7))
      return Fail(error, ErrorKind::erOutOfProcRange,
                  "procedure " + std::to_string(i) + ": flags " + std::to_string(f) + " are not allowed");
    if (ip.internal()) {
      proc.internal = true;
      proc.name = ip.name;
      if (ip.codeLength == 0)
        return Fail(error, ErrorKind::erOutOfProcRange,
                    "procedure " + std::to_string(i) + " (" + ip.name + "): empty code (offset " +
                        std::to_string(ip.codeOffset) + ")");
      ranges.push_back({ip.codeOffset, ip.codeLength});
      if (!ParseDeclaration(ip.decl, prog, proc.sig, why))
        return Fail(error, ErrorKind::erOutOfProcRange,
                    "procedure " + std::to_string(i) + " (" + ip.name + "): " + why);
    } else if (!LoadExternal(ip, i, host, proc, error)) {
      return false;
    }
  }
  const qimage::Proc& mainProc = image.procs[static_cast<uint32_t>(image.mainProc)];
  prog.mainProc = static_cast<uint32_t>(image.mainProc);
  if (mainProc.decl != "-1")
    return Fail(error, ErrorKind::erNoMainProc,
                "procedure " + std::to_string(prog.mainProc) + ": the main procedure takes parameters (\"" +
                    mainProc.decl + "\")");

  std::sort(ranges.begin(), ranges.end());
  uint64_t end = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0 && ranges[i].first < uint64_t{ranges[i - 1].first} + ranges[i - 1].second)
      return Fail(error, ErrorKind::erOutOfProcRange,
                  "procedure table: code ranges overlap (offset " + std::to_string(ranges[i].first) + ")");
    end = std::max<uint64_t>(end, uint64_t{ranges[i].first} + ranges[i].second);
  }
  if (end != bytes.size())
    return Fail(
        error, ErrorKind::erInvalidHeader,
        std::to_string(bytes.size() - end) + " bytes after the last code block (offset " + std::to_string(end) + ")");

  // Each script procedure: verify its code, lower it to records, optimise them.
  for (uint32_t i = 0; i < image.procs.size(); ++i) {
    ProcDesc& proc = prog.procs[i];
    if (!proc.internal) continue;
    VerifiedCode verified;
    if (!VerifyProcedure(prog, proc, image.procs[i], verified, error)) return false;
    if (!LowerProcedure(prog, proc, verified, error)) return false;
    const std::vector<uint32_t>* starts =
        options.statementStarts && i < options.statementStarts->size() ? &(*options.statementStarts)[i] : nullptr;
    OptimizeCode(prog, proc, starts);
  }
  return true;
}

}  // namespace qvm
