// Statements and control flow: the block loop, assignments and calls, if,
// loops, case, with, goto, try, break/continue with their frame pops, and
// the checks that no goto jumps into or out of a construct.
#include <optional>

#include "compiler/emitter.h"
#include "compiler/expressions.h"

using qcode::Op;

namespace {

bool EndsBlock(TPSBlockKind kind, TPSPasToken token) {
  switch (kind) {
  case bkRepeat: return token == CSTII_until;
  case bkTry: return token == CSTII_except || token == CSTII_finally;
  case bkTryEnd: return token == CSTII_end || token == CSTII_except || token == CSTII_finally;
  default: return token == CSTII_end;
  }
}

bool SingleStatement(TPSBlockKind kind) { return kind == bkOneLiner || kind == bkIfOneLiner; }

}  // namespace

void TPSCodeGen::MarkPosition(std::uint32_t row, std::uint32_t col) {
  if (!c_.RecordStatements) return;
  auto& marks = proc_->Statements;
  const auto offset = static_cast<std::uint32_t>(proc_->Data.size());
  // A statement that wrote no code yields its offset to the next one.
  if (!marks.empty() && marks.back().Offset == offset) marks.pop_back();
  marks.push_back({offset, row, col});
}

void TPSCodeGen::PatchAll(const std::vector<std::size_t>& jumps, std::size_t target) {
  for (std::size_t at : jumps) qcode::PatchJump(proc_->Data, at, target);
}

namespace {

// What a token that cannot start a statement does to a block of `kind`.
enum class BlockStop { None, Ends, Error };

// For `end`, `else`, `until`, `except`, `finally` and the end of the text:
// whether they end the block or are an error in it (`error` set).
BlockStop StopOfBlock(TPSBlockKind kind, TPSPasToken t, TPSPascalCompilerErrorType& error) {
  switch (t) {
  case CSTI_EOF: error = ecUnexpectedEndOfFile; return BlockStop::Error;
  case CSTII_else:
    // After a loop body: `if a then while b do c else`.
    if (kind == bkIfOneLiner || kind == bkOneLiner) return BlockStop::Ends;
    error = ecIdentifierExpected;
    return BlockStop::Error;
  case CSTII_end:
    if (kind != bkRepeat && kind != bkTry) return BlockStop::Ends;
    error = ecIdentifierExpected;
    return BlockStop::Error;
  case CSTII_until:
    if (kind == bkRepeat || SingleStatement(kind)) return BlockStop::Ends;
    error = ecIdentifierExpected;
    return BlockStop::Error;
  case CSTII_except:
  case CSTII_finally:
    if (kind == bkTry || kind == bkTryEnd || SingleStatement(kind)) return BlockStop::Ends;
    error = ecEndExpected;
    return BlockStop::Error;
  default: return BlockStop::None;
  }
}

}  // namespace

// block -> { statement [";"] } up to the token that ends a block of `kind`
bool TPSCodeGen::CompileBlock(TPSBlockKind kind) {
  // Every statement nested in a body is one level of nesting.
  std::optional<NestingGuard> guard;
  if (kind != bkMainBegin && kind != bkProcBegin) {
    guard.emplace(c_);
    if (!*guard) return false;
  }
  for (;;) {
    if (p_.TokenKind() == CSTI_SemiColon) {
      if (SingleStatement(kind)) {
        // An empty statement. Before `else` the `;` belongs to this branch.
        if (kind == bkIfOneLiner) {
          p_.NextToken();
          if (p_.TokenKind() != CSTII_else) separatorTaken_ = true;
        }
        return true;
      }
      p_.NextToken();
      continue;
    }
    TPSPascalCompilerErrorType error{};
    switch (StopOfBlock(kind, p_.TokenKind(), error)) {
    case BlockStop::Ends: return true;
    case BlockStop::Error: c_.AddError(error); return false;
    case BlockStop::None: break;
    }
    separatorTaken_ = false;
    bool wasLabel = false;
    if (!CompileStatement(kind, wasLabel)) return false;
    if (wasLabel) continue;  // the statement after a label follows it directly
    if (SingleStatement(kind)) return true;
    // Between two statements: a `;`, or the token that ends this block.
    if (separatorTaken_) {
      separatorTaken_ = false;
      continue;
    }
    if (p_.TokenKind() != CSTI_SemiColon && !EndsBlock(kind, p_.TokenKind())) {
      c_.AddError(ecSemicolonExpected);
      return false;
    }
  }
}

// statement -> BEGIN block END | identifier-statement | if-stmt | while-stmt
//            | repeat-stmt | for-stmt | case-stmt | with-stmt | try-stmt
//            | goto-stmt | EXIT
bool TPSCodeGen::CompileStatement(TPSBlockKind kind, bool& wasLabel) {
  MarkPosition(p_.Row(), p_.Col());
  switch (p_.TokenKind()) {
  case CSTII_begin: {
    p_.NextToken();
    if (!CompileBlock(bkSubBegin)) return false;
    p_.NextToken();  // its `end`
    return true;
  }
  case CSTI_Identifier: return CompileIdentifierStatement(wasLabel);
  case CSTII_if: return CompileIf();
  case CSTII_while: return CompileWhile();
  case CSTII_repeat: return CompileRepeat();
  case CSTII_for: return CompileFor();
  case CSTII_case: return CompileCase();
  case CSTII_with: return CompileWith();
  case CSTII_try: return CompileTry();
  case CSTII_goto: return CompileGoto();
  case CSTII_exit:
    qcode::AppendOp(proc_->Data, Op::Return);
    p_.NextToken();
    return true;
  default: c_.AddError(ecIdentifierExpected); return false;
  }
}

// identifier-statement -> label ":" | BREAK | CONTINUE | variable ":=" expression | call
bool TPSCodeGen::CompileIdentifierStatement(bool& wasLabel) {
  const std::string& name = p_.TokenText();
  if (!proc_->Labels.empty()) {
    int label = proc_->FindLabel(name);
    if (label >= 0) {
      SetLabelPosition(proc_->Labels[label], static_cast<std::uint32_t>(proc_->Data.size()));
      p_.NextToken();
      if (!c_.Expect(CSTI_Colon, ecColonExpected)) return false;
      wasLabel = true;
      return true;
    }
  }
  if (name == "BREAK" || name == "CONTINUE") return CompileBreakContinue(name == "BREAK");

  auto target = ParseIdentifierValue();
  if (!target) return false;
  if (target.get() == foldedBound_) {
    // A bound known when compiling writes no code, and is no variable.
    if (p_.TokenKind() != CSTI_Assignment) return true;
    c_.AddError(ecVariableExpected).SetPosition(target->Pos, target->Row, target->Col);
    return false;
  }
  if (As<TPSValueVar>(target.get())) {
    TPSType* type = GetTypeOf(c_, target.get());
    if (type && type->BaseType == btProcPtr && p_.TokenKind() != CSTI_Assignment) {
      // A procedural variable on its own is a call through it.
      target = ParseValueCall(std::move(target));
      if (!target) return false;
      return WriteCall(static_cast<TPSValueProc*>(target.get()), nullptr);
    }
    return CompileAssignment(std::move(target));
  }
  auto* call = As<TPSValueProcNo>(target.get());
  if (call && call->StringCharacter) return CompileAssignment(std::move(target));
  if (As<TPSValueProc>(target.get())) {
    if (p_.TokenKind() == CSTI_Assignment) {
      c_.AddError(ecVariableExpected).SetPosition(target->Pos, target->Row, target->Col);
      return false;
    }
    return WriteCall(static_cast<TPSValueProc*>(target.get()), nullptr);
  }
  c_.AddError(ecInternalError, "20").SetPosition(target->Pos, target->Row, target->Col);
  return false;
}

// break-stmt -> BREAK ; continue-stmt -> CONTINUE ; inside a loop only
bool TPSCodeGen::CompileBreakContinue(bool isBreak) {
  if (!breaks_) {
    c_.AddError(ecNotInLoop);
    return false;
  }
  std::string& code = proc_->Data;
  // Undo what lies between here and the loop, innermost first. The two
  // temporaries of the outermost `case` go with the jump itself (opcode 26).
  bool lastIsCase = !frames_.empty() && frames_.front() == Frame::Case;
  for (size_t k = frames_.size(); k-- > 0;) {
    switch (frames_[k]) {
    case Frame::Try:
      qcode::AppendOp(code, Op::PopExceptionFrame);
      qcode::AppendByte(code, qcode::EndTry);
      qcode::AppendOp(code, Op::PopExceptionFrame);
      qcode::AppendByte(code, qcode::EndFinally);
      break;
    case Frame::Handler:
      qcode::AppendOp(code, Op::PopExceptionFrame);
      qcode::AppendByte(code, qcode::EndFinally);
      break;
    case Frame::With: qcode::AppendOp(code, Op::Pop); break;
    case Frame::Case:
      if (k == 0 && lastIsCase) break;
      qcode::AppendOp(code, Op::Pop);
      qcode::AppendOp(code, Op::Pop);
      break;
    }
  }
  size_t at = qcode::EmitJump(code, lastIsCase ? Op::PopTwiceGoto : Op::Goto);
  (isBreak ? breaks_ : continues_)->push_back(at);
  p_.NextToken();
  return true;
}

// assignment -> variable ":=" expression
bool TPSCodeGen::CompileAssignment(std::unique_ptr<TPSValue> target) {
  if (!c_.Expect(CSTI_Assignment, ecAssignmentExpected)) return false;
  auto value = ParseExpression();
  if (!value) return false;
  TPSType* targetType = GetTypeOf(c_, target.get());
  TPSType* valueType = GetTypeOf(c_, value.get());
  bool untyped = As<TPSValueNil>(value.get()) || As<TPSValueProcPtr>(value.get()) || As<TPSValueArray>(value.get());
  if (!valueType && As<TPSValueProc>(value.get())) {
    c_.AddError(ecNoResult).SetPosition(value->Pos, value->Row, value->Col);
    return false;
  }
  if ((!untyped && !AssignCompatible(targetType, valueType)) || PointerInvolved(targetType, valueType)) {
    c_.AddError(ecTypeMismatch).SetPosition(value->Pos, value->Row, value->Col);
    return false;
  }
  if (auto* get = As<TPSValueProcNo>(target.get()); get && get->StringCharacter) {
    // s[i] := c  ->  StrSet(c, i, s)
    bool wide = GetTypeOf(c_, get->Parameters.Items[0]->Val.get())->BaseType == btWideString;
    auto set = NewCallByName(wide ? "WSTRSET" : "STRSET", wide ? "WStrSet" : "StrSet", *target);
    if (!set) return false;
    auto ch = std::make_unique<TPSParameter>();
    ch->ExpectedType = targetType;
    ch->Val = std::move(value);
    set->Parameters.Items.push_back(std::move(ch));
    set->Parameters.Items.push_back(std::move(get->Parameters.Items[1]));
    set->Parameters.Items.push_back(std::move(get->Parameters.Items[0]));
    return WriteCall(set.get(), nullptr);
  }
  Prepared dest;
  if (!Prepare(target.get(), nullptr, dest)) return false;
  return WriteInto(Dest{dest.value, target.get(), targetType}, value.get());
}

// Writes a Boolean condition into `flag`.
bool TPSCodeGen::CompileCondition(TPSValueAllocatedStackVar& flag) {
  auto condition = ParseExpression();
  if (!condition) return false;
  TPSType* t = GetTypeOf(c_, condition.get());
  if (!t || t->BaseType != btEnum || !(t == c_.BooleanType() || t->Name == "LONGBOOL")) {
    if (!(t && (t->BaseType == btVariant))) {
      c_.AddError(ecTypeMismatch).SetPosition(condition->Pos, condition->Row, condition->Col);
      return false;
    }
  }
  return WriteInto(DestOf(&flag), condition.get());
}

// if-stmt -> IF expression THEN statement [ELSE statement]
bool TPSCodeGen::CompileIf() {
  std::string& code = proc_->Data;
  p_.NextToken();
  auto flag = NewTemp(c_.BooleanType());
  if (!CompileCondition(*flag)) return false;
  if (p_.TokenKind() != CSTII_then) {
    c_.AddError(ecThenExpected);
    return false;
  }
  qcode::AppendOp(code, Op::SetFlag);
  WriteOperand(flag.get(), true);
  qcode::AppendByte(code, 1);
  flag.reset();  // released before any jump
  size_t toElse = qcode::EmitJump(code, Op::FlagGoto);
  p_.NextToken();
  if (!CompileBlock(bkIfOneLiner)) return false;
  if (p_.TokenKind() == CSTII_else) {
    size_t toEnd = qcode::EmitJump(code, Op::Goto);
    qcode::PatchJump(code, toElse, code.size());
    p_.NextToken();
    if (!CompileBlock(bkOneLiner)) return false;
    qcode::PatchJump(code, toEnd, code.size());
  } else {
    qcode::PatchJump(code, toElse, code.size());
  }
  return true;
}

// A loop body: fresh break and continue lists, and no frames to undo yet.
bool TPSCodeGen::CompileLoopBody(TPSBlockKind kind, std::vector<std::size_t>& breaks,
                                 std::vector<std::size_t>& continues) {
  auto* savedBreaks = breaks_;
  auto* savedContinues = continues_;
  std::vector<Frame> savedFrames;
  savedFrames.swap(frames_);
  breaks_ = &breaks;
  continues_ = &continues;
  bool ok = CompileBlock(kind);
  breaks_ = savedBreaks;
  continues_ = savedContinues;
  frames_.swap(savedFrames);
  return ok;
}

// while-stmt -> WHILE expression DO statement
bool TPSCodeGen::CompileWhile() {
  std::string& code = proc_->Data;
  size_t start = code.size();
  const std::uint32_t row = p_.Row(), col = p_.Col();
  p_.NextToken();
  auto flag = NewTemp(c_.BooleanType());
  size_t loop = code.size();
  if (!CompileCondition(*flag)) return false;
  if (p_.TokenKind() != CSTII_do) {
    c_.AddError(ecDoExpected);
    return false;
  }
  size_t exit = qcode::EmitJump(code, Op::CondNotGoto);
  WriteOperand(flag.get(), true);
  p_.NextToken();
  std::vector<std::size_t> breaks, continues;
  if (!CompileLoopBody(bkOneLiner, breaks, continues)) return false;
  MarkPosition(row, col);
  qcode::EmitJumpTo(code, Op::Goto, loop);
  qcode::PatchJump(code, exit, code.size(), 5);
  PatchAll(breaks, code.size());
  PatchAll(continues, loop);
  if (!CheckJumps(start, code.size())) return false;
  flag.reset();
  return true;
}

// repeat-stmt -> REPEAT statements UNTIL expression
bool TPSCodeGen::CompileRepeat() {
  std::string& code = proc_->Data;
  size_t start = code.size();
  p_.NextToken();
  auto flag = NewTemp(c_.BooleanType());
  size_t loop = code.size();
  std::vector<std::size_t> breaks, continues;
  if (!CompileLoopBody(bkRepeat, breaks, continues)) return false;
  MarkPosition(p_.Row(), p_.Col());  // the condition belongs to its `until`
  p_.NextToken();
  size_t condition = code.size();
  if (!CompileCondition(*flag)) return false;
  size_t back = qcode::EmitJump(code, Op::CondNotGoto);
  WriteOperand(flag.get(), true);
  qcode::PatchJump(code, back, loop, 5);
  PatchAll(breaks, code.size());
  PatchAll(continues, condition);
  if (!CheckJumps(start, code.size())) return false;
  flag.reset();
  return true;
}

// for-head -> FOR variable ":=" expression (TO | DOWNTO) expression DO
// The variable is an ordinal of at most 32 bits; the `do` is left current.
bool TPSCodeGen::ParseForHead(ForHead& head) {
  p_.NextToken();
  if (p_.TokenKind() != CSTI_Identifier) {
    c_.AddError(ecIdentifierExpected);
    return false;
  }
  head.var = ParseIdentifierValue();
  if (!head.var) return false;
  head.type = GetTypeOf(c_, head.var.get());
  if (!As<TPSValueVar>(head.var.get()) || !head.type || head.type->BaseType < btU8 || head.type->BaseType > btS32) {
    c_.AddError(ecTypeMismatch).SetPosition(head.var->Pos, head.var->Row, head.var->Col);
    return false;
  }
  if (!c_.Expect(CSTI_Assignment, ecAssignmentExpected)) return false;
  head.from = ParseExpression();
  if (!head.from) return false;
  if (!AssignCompatible(head.type, GetTypeOf(c_, head.from.get()))) {
    c_.AddError(ecTypeMismatch).SetPosition(head.from->Pos, head.from->Row, head.from->Col);
    return false;
  }
  head.down = p_.TokenKind() == CSTII_downto;
  if (!head.down && p_.TokenKind() != CSTII_to) {
    c_.AddError(ecToExpected);
    return false;
  }
  p_.NextToken();
  head.to = ParseExpression();
  if (!head.to) return false;
  head.toType = GetTypeOf(c_, head.to.get());
  if (!IsIntegerType(head.toType ? head.toType->BaseType : 0) && !(head.toType && head.toType->BaseType == btVariant)) {
    c_.AddError(ecTypeMismatch).SetPosition(head.to->Pos, head.to->Row, head.to->Col);
    return false;
  }
  if (p_.TokenKind() != CSTII_do) {
    c_.AddError(ecDoExpected);
    return false;
  }
  return true;
}

// flag := variable (compare) bound, with the bound evaluated afresh each time.
bool TPSCodeGen::CompileForCompare(const ForHead& head, TPSValueAllocatedStackVar& flag, std::uint8_t cmp) {
  std::string& code = proc_->Data;
  Prepared v, bound;
  if (!Prepare(head.var.get(), head.toType, v) || !Prepare(head.to.get(), head.type, bound)) return false;
  qcode::AppendOp(code, Op::Compare);
  qcode::AppendByte(code, cmp);
  return WriteOperand(&flag, false) && WriteOperand(v.value, true) && WriteOperand(bound.value, true);
}

// for-stmt -> for-head statement
// The loop leaves before stepping past the bound, which may be the type's
// last value.
bool TPSCodeGen::CompileFor() {
  std::string& code = proc_->Data;
  size_t start = code.size();
  const std::uint32_t row = p_.Row(), col = p_.Col();
  ForHead head;
  if (!ParseForHead(head)) return false;
  {
    Prepared v;
    if (!Prepare(head.var.get(), nullptr, v) || !WriteInto(Dest{v.value, head.var.get(), head.type}, head.from.get()))
      return false;
  }
  auto flag = NewTemp(c_.BooleanType());
  size_t loop = code.size();
  if (!CompileForCompare(head, *flag, head.down ? qcode::CmpGreaterEqual : qcode::CmpLessEqual)) return false;
  size_t exit = qcode::EmitJump(code, Op::CondNotGoto);
  WriteOperand(flag.get(), true);
  p_.NextToken();
  std::vector<std::size_t> breaks, continues;
  if (!CompileLoopBody(bkOneLiner, breaks, continues)) return false;
  MarkPosition(row, col);
  size_t next = code.size();
  if (!CompileForCompare(head, *flag, qcode::CmpEqual)) return false;
  size_t last = qcode::EmitJump(code, Op::CondGoto);
  WriteOperand(flag.get(), true);
  {
    Prepared v;
    if (!Prepare(head.var.get(), nullptr, v)) return false;
    qcode::AppendOp(code, head.down ? Op::Decrement : Op::Increment);
    WriteOperand(v.value, false);
  }
  qcode::EmitJumpTo(code, Op::Goto, loop);
  qcode::PatchJump(code, exit, code.size(), 5);
  qcode::PatchJump(code, last, code.size(), 5);
  PatchAll(breaks, code.size());
  PatchAll(continues, next);
  if (!CheckJumps(start, code.size())) return false;
  flag.reset();
  return true;
}

namespace {
// A fresh node naming the temporary `x`, for one more test of it.
std::unique_ptr<TPSValueLocalVar> RefTo(const TPSValueAllocatedStackVar& x) {
  auto v = std::make_unique<TPSValueLocalVar>();
  v->LocalVarNo = x.LocalVarNo;
  v->VarType = x.VarType;
  return v;
}
}  // namespace

// case-label -> expression [".." expression] ; a test of the selector `x`
std::unique_ptr<TPSValue> TPSCodeGen::ParseCaseLabel(const TPSValueAllocatedStackVar& x, const TPSValue& at) {
  auto low = ParseExpression();
  if (!low) return nullptr;
  if (p_.TokenKind() != CSTI_TwoDots) return MakeBinary(otEqual, std::move(low), RefTo(x), at);
  p_.NextToken();
  auto high = ParseExpression();
  if (!high) return nullptr;
  auto ge = MakeBinary(otGreaterEqual, RefTo(x), std::move(low), at);
  if (!ge) return nullptr;
  auto le = MakeBinary(otLessEqual, RefTo(x), std::move(high), at);
  if (!le) return nullptr;
  return MakeBinary(otAnd, std::move(ge), std::move(le), at);
}

// case-labels -> case-label {"," case-label} ; the tests joined by `or`
std::unique_ptr<TPSValue> TPSCodeGen::ParseCaseLabels(const TPSValueAllocatedStackVar& x) {
  std::unique_ptr<TPSValue> condition;
  for (;;) {
    TPSValue at;
    at.SetPosition(p_);
    auto test = ParseCaseLabel(x, at);
    if (!test) return nullptr;
    condition = condition ? MakeBinary(otOr, std::move(condition), std::move(test), at) : std::move(test);
    if (!condition) return nullptr;
    if (p_.TokenKind() != CSTI_Comma) return condition;
    p_.NextToken();
  }
}

// case-arm -> case-labels ":" statement [";"]
// Its test sets `flag`; a jump after the statement to the case's end goes
// into `ends`.
bool TPSCodeGen::CompileCaseArm(const TPSValueAllocatedStackVar& x, TPSValueAllocatedStackVar& flag, std::uint32_t row,
                                std::uint32_t col, std::vector<std::size_t>& ends) {
  std::string& code = proc_->Data;
  auto condition = ParseCaseLabels(x);
  if (!condition) return false;
  if (!c_.Expect(CSTI_Colon, ecColonExpected)) return false;
  MarkPosition(row, col);  // each label test belongs to the case itself
  if (!WriteInto(DestOf(&flag), condition.get())) return false;
  size_t next = qcode::EmitJump(code, Op::CondNotGoto);
  WriteOperand(&flag, true);
  if (!CompileBlock(bkIfOneLiner)) return false;
  separatorTaken_ = false;  // the `;` after a branch is optional anyway
  ends.push_back(qcode::EmitJump(code, Op::Goto));
  qcode::PatchJump(code, next, code.size(), 5);
  if (p_.TokenKind() == CSTI_SemiColon) p_.NextToken();
  return true;
}

// case-arms -> { case-arm } [ELSE statement [";"]] END
bool TPSCodeGen::CompileCaseArms(const TPSValueAllocatedStackVar& x, TPSValueAllocatedStackVar& flag, std::uint32_t row,
                                 std::uint32_t col, std::vector<std::size_t>& ends) {
  while (p_.TokenKind() != CSTII_end && p_.TokenKind() != CSTII_else) {
    if (p_.TokenKind() == CSTI_EOF) {
      c_.AddError(ecUnexpectedEndOfFile);
      return false;
    }
    if (!CompileCaseArm(x, flag, row, col, ends)) return false;
  }
  if (p_.TokenKind() == CSTII_else) {
    p_.NextToken();
    if (!CompileBlock(bkOneLiner)) return false;
    if (p_.TokenKind() == CSTI_SemiColon) p_.NextToken();
    if (p_.TokenKind() != CSTII_end) {
      c_.AddError(ecEndExpected);
      return false;
    }
  }
  p_.NextToken();
  return true;
}

// case-stmt -> CASE expression OF case-arms
// The selector is computed once into a temporary that every label tests.
bool TPSCodeGen::CompileCase() {
  std::string& code = proc_->Data;
  size_t start = code.size();
  const std::uint32_t row = p_.Row(), col = p_.Col();
  p_.NextToken();
  auto selector = ParseExpression();
  if (!selector) return false;
  TPSType* type = GetTypeOf(c_, selector.get());
  if (!type) {
    c_.AddError(ecTypeMismatch).SetPosition(selector->Pos, selector->Row, selector->Col);
    return false;
  }
  if (p_.TokenKind() != CSTII_of) {
    c_.AddError(ecOfExpected);
    return false;
  }
  auto x = NewTemp(type);
  if (!WriteInto(DestOf(x.get()), selector.get())) return false;
  auto flag = NewTemp(c_.BooleanType());
  frames_.push_back(Frame::Case);
  std::vector<std::size_t> ends;
  p_.NextToken();
  const bool ok = CompileCaseArms(*x, *flag, row, col, ends);
  frames_.pop_back();
  if (!ok) return false;
  PatchAll(ends, code.size());
  flag.reset();
  x.reset();
  return CheckJumps(start, code.size());
}

// with-stmt -> WITH variable {"," variable} DO statement
bool TPSCodeGen::CompileWith() {
  std::string& code = proc_->Data;
  size_t start = code.size();
  std::vector<std::unique_ptr<TPSValueAllocatedStackVar>> pointers;
  size_t withsBefore = withs_.size();
  auto restore = [&]() {
    withs_.resize(withsBefore);
    for (size_t k = 0; k < pointers.size(); ++k) frames_.pop_back();
    while (!pointers.empty()) pointers.pop_back();
  };
  do {
    p_.NextToken();
    auto item = ParseExpression();
    if (!item) return restore(), false;
    TPSType* type = GetTypeOf(c_, item.get());
    if (!As<TPSValueVar>(item.get()) || !type || type->BaseType != btRecord) {
      c_.AddError(ecClassTypeExpected).SetPosition(item->Pos, item->Row, item->Col);
      return restore(), false;
    }
    auto pointer = NewTemp(c_.FindBaseType(btPointer));
    {
      Prepared target;
      if (!Prepare(item.get(), nullptr, target)) return restore(), false;
      qcode::AppendOp(code, Op::SetPointer);
      WriteOperand(pointer.get(), false);
      if (!WriteOperand(target.value, false)) return restore(), false;
    }
    withs_.push_back(WithItem{static_cast<TPSRecordType*>(type), pointer->LocalVarNo});
    frames_.push_back(Frame::With);
    pointers.push_back(std::move(pointer));
  } while (p_.TokenKind() == CSTI_Comma);
  if (p_.TokenKind() != CSTII_do) {
    c_.AddError(ecDoExpected);
    return restore(), false;
  }
  p_.NextToken();
  bool ok = CompileBlock(bkOneLiner);
  restore();
  return ok && CheckJumps(start, code.size());
}

// try-stmt -> TRY statements (FINALLY statements [EXCEPT statements]
//             | EXCEPT statements [FINALLY statements]) END
bool TPSCodeGen::CompileTry() {
  std::string& code = proc_->Data;
  size_t start = code.size();
  size_t frame = qcode::EmitExceptionFrame(code);
  p_.NextToken();
  frames_.push_back(Frame::Try);
  bool ok = CompileBlock(bkTry);
  frames_.pop_back();
  if (!ok) return false;
  qcode::AppendOp(code, Op::PopExceptionFrame);
  qcode::AppendByte(code, qcode::EndTry);
  if (!CheckJumps(start, code.size())) return false;
  auto section = [&](int field, std::uint8_t endCode) {
    size_t sectionStart = code.size();
    qcode::PatchFrame(code, frame, field, sectionStart);
    p_.NextToken();
    frames_.push_back(Frame::Handler);
    bool done = CompileBlock(bkTryEnd);
    frames_.pop_back();
    if (!done) return false;
    qcode::AppendOp(code, Op::PopExceptionFrame);
    qcode::AppendByte(code, endCode);
    return CheckJumps(sectionStart, code.size());
  };
  if (p_.TokenKind() == CSTII_finally) {
    if (!section(0, qcode::EndFinally)) return false;
    if (p_.TokenKind() == CSTII_except && !section(1, qcode::EndExcept)) return false;
  } else {
    if (!section(1, qcode::EndExcept)) return false;
    if (p_.TokenKind() == CSTII_finally && !section(2, qcode::EndFinallyAfterExcept)) return false;
  }
  if (!c_.Expect(CSTII_end, ecEndExpected)) return false;
  qcode::PatchFrame(code, frame, 3, code.size());
  return true;
}

// goto-stmt -> GOTO label
bool TPSCodeGen::CompileGoto() {
  p_.NextToken();
  if (p_.TokenKind() != CSTI_Identifier) {
    c_.AddError(ecIdentifierExpected);
    return false;
  }
  int label = proc_->FindLabel(p_.TokenText());
  if (label < 0) {
    c_.AddError(ecUnknownIdentifier, p_.RawText());
    return false;
  }
  size_t at = qcode::EmitJump(proc_->Data, Op::Goto);
  std::string entry;
  qcode::AppendLong(entry, static_cast<std::uint32_t>(at));
  qcode::AppendLong(entry, static_cast<std::uint32_t>(label));
  proc_->Gotos.push_back(std::move(entry));
  p_.NextToken();
  return true;
}

// No goto may jump into or out of the code range [start, end) of a loop,
// case, with or try section: the temporaries and frames would not match.
bool TPSCodeGen::CheckJumps(std::size_t start, std::size_t end) {
  if (proc_->Labels.empty()) return true;
  ranges_.push_back({start, end});
  for (const std::string& g : proc_->Gotos) {
    std::uint32_t from = qcode::ReadLong(g, 0);
    std::uint32_t to = LabelPosition(proc_->Labels[qcode::ReadLong(g, 4)]);
    bool gotoInside = from > start && from <= end;
    bool labelInside = to != kLabelNotPlaced && to > start && to < end;
    if (gotoInside != labelInside) {
      c_.AddError(ecInvalidJump);
      return false;
    }
  }
  return true;
}

// body -> BEGIN block END ; the `end` is left current
bool TPSCodeGen::CompileBody(TPSBlockKind kind) {
  if (!CompileBlock(kind)) return false;
  MarkPosition(p_.Row(), p_.Col());  // leaving through the body's `end`
  qcode::AppendOp(proc_->Data, Op::Return);
  // A goto written after a construct may still jump into it.
  for (const std::string& g : proc_->Gotos) {
    std::uint32_t from = qcode::ReadLong(g, 0);
    std::uint32_t to = LabelPosition(proc_->Labels[qcode::ReadLong(g, 4)]);
    if (to == kLabelNotPlaced) continue;  // reported when the labels are resolved
    for (auto [start, end] : ranges_) {
      if ((from > start && from <= end) != (to > start && to < end)) {
        c_.AddError(ecInvalidJump);
        return false;
      }
    }
  }
  return true;
}

// main-block -> BEGIN statements END "."
bool TPSPascalCompiler::ProcessMainBlock() {
  TPSInternalProcedure& main = MainProc();
  TPSBlockInfo block(&GlobalBlock());
  block.SubType = bkMainBegin;
  block.ProcNo = MainProcNo();
  block.Proc = &main;
  TPSCodeGen gen(*this, block);
  Parser().NextToken();
  if (!gen.CompileBody(bkMainBegin)) return false;
  Parser().NextToken();
  if (Parser().TokenKind() != CSTI_Period) {
    AddError(ecPeriodExpected);
    return false;
  }
  // The "." is consumed, so a later message (a label never set) stands at
  // the token after it. That text is not compiled: a lexical error in it is
  // not reported, the scan just ends there.
  auto onLexError = std::move(Parser().OnLexError);
  Parser().OnLexError = nullptr;
  Parser().NextToken();
  Parser().OnLexError = std::move(onLexError);
  return true;
}

bool TPSPascalCompiler::ResolveLabels(TPSInternalProcedure& proc) {
  for (const std::string& label : proc.Labels) {
    if (LabelPosition(label) == kLabelNotPlaced) {
      AddError(ecUnSetLabel, std::string(LabelName(label)));
      return false;
    }
  }
  for (const std::string& g : proc.Gotos)
    qcode::PatchJump(proc.Data, qcode::ReadLong(g, 0), LabelPosition(proc.Labels[qcode::ReadLong(g, 4)]));
  return true;
}
