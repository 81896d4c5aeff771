// Whatever the compiler accepts must load: for every pair of variable types,
// `a := b`, `a := T(b)`, `a := a OP b` and `x := a CMP b` are compiled, and
// every assign, calculate and compare instruction of the result must be in
// qn's tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/emitter.h"
#include "values_fixture.h"

using namespace qvm;

namespace {

struct Checker {
  qimage::Image image;
  TypeTable table;
  std::vector<const TypeInfo*> stack;  // the main block's entries; null for a Ref
  int checked = 0;

  const TypeInfo* CellType(uint32_t address) const {
    if (address < image.vars.size()) return &table[image.vars[address].typeNo];
    if (address >= qcode::FirstLocalAddress && address - qcode::FirstLocalAddress < stack.size())
      return stack[address - qcode::FirstLocalAddress];
    return nullptr;
  }

  // The static type of an operand, or null where this check does not follow it.
  const TypeInfo* OperandType(const qcode::Operand& op) const {
    if (op.kind == qcode::OperandConst) return &table[op.typeNo];
    const TypeInfo* cell = CellType(op.address);
    if (!cell || cell->kind == Kind::Pointer) return nullptr;
    if (op.kind == qcode::OperandVar) return cell;
    if (cell->kind == Kind::Record)
      return op.kind == qcode::OperandFixedIndex && op.index < cell->fields.size() ? cell->fields[op.index].type
                                                                                   : nullptr;
    if (cell->kind == Kind::StaticArray || cell->kind == Kind::Array) return cell->element;
    return nullptr;
  }

  // Empty when every instruction is in the tables, else what is not.
  std::string Check(const std::string& imageBytes) {
    std::string error;
    if (!qimage::ReadImage(imageBytes, image, error) || !table.Build(image, error)) return error;
    const qimage::Proc& main = image.procs[image.mainProc];
    const std::string code = image.CodeOf(main);
    const qcode::DecodeContext ctx = image.Context();
    stack.clear();
    for (size_t at = 0; at < code.size();) {
      qcode::Instruction ins;
      if (!qcode::DecodeInstruction(code, at, ctx, ins, error)) return error;
      at += ins.length;
      const auto op = static_cast<qcode::Op>(ins.info->byte);
      std::string why;
      switch (op) {
      case qcode::Op::PushType: stack.push_back(&table[ins.number]); break;
      case qcode::Op::PushVar: stack.push_back(nullptr); break;
      case qcode::Op::Pop:
        if (!stack.empty()) stack.pop_back();
        break;
      case qcode::Op::Assign: {
        const TypeInfo* d = OperandType(ins.operands[0]);
        const TypeInfo* s = OperandType(ins.operands[1]);
        if (d && s && (++checked, !AssignAllowed(*d, *s, why))) return "ASSIGN: " + why;
        break;
      }
      case qcode::Op::Calculate: {
        const TypeInfo* d = OperandType(ins.operands[0]);
        const TypeInfo* s = OperandType(ins.operands[1]);
        if (d && s && (++checked, !CalculateAllowed(ins.code, *d, *s, why))) return "CALC: " + why;
        break;
      }
      case qcode::Op::Compare: {
        const TypeInfo* l = OperandType(ins.operands[1]);
        const TypeInfo* r = OperandType(ins.operands[2]);
        if (l && r && (++checked, !CompareAllowed(ins.code, *l, *r, why))) return "COMPARE: " + why;
        break;
      }
      default: break;
      }
    }
    return {};
  }
};

std::string ScriptWith(const std::string& statement) {
  std::string s = valuetest::kTypesScript;
  const std::string body = "begin\nend.";
  return s.replace(s.rfind(body), body.size(), "begin\n  " + statement + "\nend.");
}

}  // namespace

TEST(CompilerAndTablesAgree, EveryCompiledPairIsInTheTables) {
  std::vector<std::string> names;
  for (const auto& [name, type] : valuetest::Types().byName) names.push_back(name);
  ASSERT_GT(names.size(), 25u);
  const char* operators[] = {"+", "-", "*", "div", "/", "mod", "shl", "shr", "and", "or", "xor"};
  const char* comparisons[] = {"=", "<>", "<", ">", "<=", ">=", "in"};
  const char* casts[] = {"Byte",     "ShortInt", "Word",       "SmallInt", "Cardinal", "Integer",
                         "Int64",    "Char",     "WideChar",   "Single",   "Double",   "Extended",
                         "Currency", "string",   "WideString", "Boolean",  "TSmall",   "PChar"};
  // Not Variant(b): the compiler writes `a := Variant(b)` as a plain a := b,
  // so `i := Variant(rec)` becomes Integer := record (left to the compiler).
  Checker checker;
  int compiled = 0;
  auto run = [&](const std::string& statement) {
    quarn::CompileResult r = quarn::Compile(ScriptWith(statement));
    if (!r.ok) return;
    ++compiled;
    std::string problem = checker.Check(r.image);
    EXPECT_EQ(problem, "") << statement;
  };
  for (const std::string& a : names) {
    for (const std::string& b : names) {
      run(a + " := " + b + ";");
      for (const char* op : operators) run(a + " := " + a + " " + op + " " + b + ";");
      for (const char* cast : casts) run(a + " := " + cast + "(" + b + ");");
      for (const char* cmp : comparisons) run("vBool := " + a + " " + cmp + " " + b + ";");
    }
  }
  // The sweep means something only if many forms compile.
  EXPECT_GT(compiled, 1500);
  EXPECT_GT(checker.checked, 2000);
}
