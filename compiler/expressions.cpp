// Expressions: precedence, factors, result types, constant folding, and
// writing a value tree into a destination.
#include "compiler/expressions.h"

#include <cstring>
#include <utility>

#include "compiler/constexpr.h"
#include "compiler/emitter.h"
#include "compiler/operators.h"

using qcode::Op;

namespace {

bool IsVariant(const TPSType* t) { return t && (t->BaseType == btVariant || t->BaseType == btNotificationVariant); }
bool IsInt(const TPSType* t) { return t && IsIntegerType(t->BaseType); }
bool IsReal(const TPSType* t) { return t && IsRealType(t->BaseType); }
bool IsNumeric(const TPSType* t) { return t && IsIntegerOrRealType(t->BaseType); }
bool IsNarrowString(const TPSType* t) {
  return t && (t->BaseType == btString || t->BaseType == btPChar || t->BaseType == btChar);
}
bool IsWide(const TPSType* t) { return t && (t->BaseType == btWideString || t->BaseType == btWideChar); }
bool IsStringLike(const TPSType* t) { return IsNarrowString(t) || IsWide(t); }
bool IsSet(const TPSType* t) { return t && t->BaseType == btSet; }
bool IsEnum(const TPSType* t) { return t && t->BaseType == btEnum; }
bool IsPointer(const TPSType* t) { return t && t->BaseType == btPointer; }
bool IsScalar(const TPSType* t) { return IsNumeric(t) || IsStringLike(t) || IsVariant(t) || IsEnum(t); }

TPSValueData* AsData(TPSValue* v) { return As<TPSValueData>(v); }

}  // namespace

bool SameType(const TPSType* a, const TPSType* b) {
  if (a == b) return true;
  if (!a || !b || a->BaseType != b->BaseType) return false;
  TPSBaseType bt = a->BaseType;
  return IsIntegerOrRealType(bt) || bt == btString || bt == btChar || bt == btWideString || bt == btWideChar ||
         bt == btPChar || bt == btVariant || bt == btPointer;
}

TPSCodeGen::TPSCodeGen(TPSPascalCompiler& compiler, TPSBlockInfo& block)
    : c_(compiler),
      p_(compiler.Parser()),
      block_(block),
      proc_(block.Proc),
      hasResult_(block.Proc && block.Proc->Decl.Result != nullptr) {
  proc_->Data.reserve(proc_->Data.size() + 512);  // skip the smallest growth steps
}

std::unique_ptr<TPSValueAllocatedStackVar> TPSCodeGen::NewTemp(TPSType* type) {
  return std::make_unique<TPSValueAllocatedStackVar>(c_, *proc_, type, &spareRecords_);
}

bool TPSCodeGen::AssignCompatible(TPSType* target, TPSType* source) {
  if (!target || !source) return false;
  // Records are copied as they lie in memory: their layouts must agree, not
  // just their kinds.
  if (target->BaseType == btRecord || source->BaseType == btRecord) return SameLayout(target, source);
  // Arrays share or copy their elements as they lie in memory: the
  // element layouts must agree, and a static array holds exactly its own
  // count of elements.
  auto isArray = [](const TPSType* t) { return t->BaseType == btArray || t->BaseType == btStaticArray; };
  if (isArray(target) && isArray(source)) {
    if (target->BaseType == btStaticArray && source->BaseType == btStaticArray &&
        static_cast<TPSStaticArrayType*>(target)->Length != static_cast<TPSStaticArrayType*>(source)->Length)
      return false;
    return SameLayout(static_cast<TPSArrayType*>(target)->ElementType, static_cast<TPSArrayType*>(source)->ElementType);
  }
  return IsCompatibleType(target, source, false);
}

bool TPSCodeGen::PointerInvolved(const TPSType* target, const TPSType* source) {
  return IsPointer(target) || IsPointer(source);
}

// ------------------------------------------------------------------ parsing

std::unique_ptr<TPSValue> TPSCodeGen::ParseExpression() { return ParseRelational(); }

// left {operator operand}: one precedence level, left to right.
std::unique_ptr<TPSValue> TPSCodeGen::ParseLevel(std::unique_ptr<TPSValue> left, OperatorOf operatorOf,
                                                 Operand operand) {
  if (!left) return nullptr;
  for (;;) {
    const auto op = operatorOf(p_.TokenKind());
    if (!op) return left;
    TPSValue at;
    at.SetPosition(p_);
    p_.NextToken();
    auto right = (this->*operand)();
    if (!right) return nullptr;
    left = MakeBinary(*op, std::move(left), std::move(right), at);
    if (!left) return nullptr;
  }
}

// relational -> additive {("=" | "<>" | ">" | ">=" | "<" | "<=" | IN | IS) additive}
std::unique_ptr<TPSValue> TPSCodeGen::ParseRelational() {
  return ParseLevel(ParseAdditive(), RelationalOperator, &TPSCodeGen::ParseAdditive);
}

// additive -> ["+" | "-"] term {("+" | "-" | OR | XOR) term}
std::unique_ptr<TPSValue> TPSCodeGen::ParseAdditive() {
  if (p_.TokenKind() != CSTI_Minus && p_.TokenKind() != CSTI_Plus)
    return ParseLevel(ParseTerm(), AdditiveOperator, &TPSCodeGen::ParseTerm);
  const bool negate = p_.TokenKind() == CSTI_Minus;
  TPSValue at;
  at.SetPosition(p_);
  p_.NextToken();
  auto left = ParseTerm();
  if (left && negate) {
    TPSType* t = GetTypeOf(c_, left.get());
    left = MakeUnary(otNegate, std::move(left), t, at);
  }
  return ParseLevel(std::move(left), AdditiveOperator, &TPSCodeGen::ParseTerm);
}

// term -> factor {("*" | "/" | DIV | MOD | AND | SHL | SHR | AS) factor}
std::unique_ptr<TPSValue> TPSCodeGen::ParseTerm() {
  return ParseLevel(ParseFactor(), MultiplicativeOperator, &TPSCodeGen::ParseFactor);
}

// factor -> number | string | "(" expression ")" | "[" elements "]" | "@" name
//         | NOT factor | NIL | CHR "(" e ")" | ORD "(" e ")" | identifier-chain
std::unique_ptr<TPSValue> TPSCodeGen::ParseFactor() {
  TPSValue at;
  at.SetPosition(p_);
  const bool typeNameAllowed = std::exchange(typeNameAllowed_, false);
  switch (p_.TokenKind()) {
  case CSTI_Integer:
  case CSTI_HexInt:
  case CSTI_Real:
  case CSTI_String:
  case CSTI_Char: {
    auto d = std::make_unique<TPSValueData>();
    d->CopyPosition(at);
    if (!ReadLiteral(c_, p_, d->Data)) return nullptr;
    return d;
  }
  case CSTI_OpenRound: {
    NestingGuard guard(c_);
    if (!guard) return nullptr;
    return ParseParenthesised();
  }
  case CSTI_OpenBlock: return ParseArrayConstructor();
  case CSTI_AddressOf: return ParseRoutineAddress(at);
  case CSTII_not: return ParseNot(at);
  case CSTII_nil: {
    auto n = std::make_unique<TPSValueNil>();
    n->CopyPosition(at);
    p_.NextToken();
    return n;
  }
  case CSTII_chr: return ParseIntrinsic("CHR", at);
  case CSTII_ord: return ParseIntrinsic("ORD", at);
  case CSTI_Identifier: {
    const std::string& name = p_.TokenText();  // changes with the next token: copied below
    if (name == "SUCC" || name == "PRED" || name == "ASSIGNED") return ParseIntrinsic(std::string(name), at);
    return ParseIdentifierValue(typeNameAllowed);
  }
  default: c_.AddError(ecSyntaxError); return nullptr;
  }
}

// routine-address -> "@" ident ; a script routine
std::unique_ptr<TPSValue> TPSCodeGen::ParseRoutineAddress(const TPSValue& at) {
  p_.NextToken();
  if (p_.TokenKind() != CSTI_Identifier) {
    c_.AddError(ecIdentifierExpected);
    return nullptr;
  }
  int no = c_.FindInternalProc(p_.TokenText());
  if (no < 0) {
    c_.AddError(ecUnknownIdentifier, p_.RawText());
    return nullptr;
  }
  static_cast<TPSInternalProcedure*>(c_.Procedures()[no].get())->Used = true;
  auto ptr = std::make_unique<TPSValueProcPtr>();
  ptr->CopyPosition(at);
  ptr->ProcNo = static_cast<std::uint32_t>(no);
  p_.NextToken();
  return ptr;
}

// not-factor -> NOT factor
std::unique_ptr<TPSValue> TPSCodeGen::ParseNot(const TPSValue& at) {
  NestingGuard guard(c_);
  if (!guard) return nullptr;
  p_.NextToken();
  auto operand = ParseFactor();
  if (!operand) return nullptr;
  TPSType* t = GetTypeOf(c_, operand.get());
  return MakeUnary(otNot, std::move(operand), t, at);
}

// "(" expression ")" from the current token.
std::unique_ptr<TPSValue> TPSCodeGen::ParseParenthesised() {
  if (!c_.Expect(CSTI_OpenRound, ecOpenRoundExpected)) return nullptr;
  auto inner = ParseExpression();
  if (!inner) return nullptr;
  if (!c_.Expect(CSTI_CloseRound, ecCloseRoundExpected)) return nullptr;
  return inner;
}

// intrinsic -> (CHR | ORD | SUCC | PRED | ASSIGNED) "(" expression ")"
std::unique_ptr<TPSValue> TPSCodeGen::ParseIntrinsic(const std::string& name, const TPSValue& at) {
  NestingGuard guard(c_);
  if (!guard) return nullptr;
  p_.NextToken();
  auto operand = ParseParenthesised();
  if (!operand) return nullptr;
  TPSType* t = GetTypeOf(c_, operand.get());
  auto mismatch = [&]() -> std::unique_ptr<TPSValue> {
    c_.AddError(ecTypeMismatch).SetPosition(operand->Pos, operand->Row, operand->Col);
    return nullptr;
  };
  if (name == "CHR") {
    if (!IsInt(t)) return mismatch();
    return MakeUnary(otCast, std::move(operand), c_.FindBaseType(btChar), at);
  }
  if (name == "ORD") {
    if (!t || !(IsInt(t) || IsEnum(t) || t->BaseType == btChar || t->BaseType == btWideChar)) return mismatch();
    return MakeUnary(otCast, std::move(operand), c_.FindBaseType(btU32), at);
  }
  if (name == "SUCC" || name == "PRED") {
    const std::uint8_t step = name == "SUCC" ? otAdd : otSub;
    auto one = std::make_unique<TPSValueData>();
    one->CopyPosition(at);
    if (IsInt(t)) {
      one->Data = MakeZeroValue(t);
      one->Data.Int = 1;
      return MakeBinary(step, std::move(operand), std::move(one), at);
    }
    if (!IsEnum(t) && !(t && (t->BaseType == btChar || t->BaseType == btWideChar))) return mismatch();
    // Characters, enumerations and Boolean step through their ordinal and
    // come back to their own type, wrapping like the integer step.
    one->Data = MakeZeroValue(c_.FindBaseType(btS32));
    one->Data.Int = 1;
    auto ordinal = MakeUnary(otCast, std::move(operand), c_.FindBaseType(btU32), at);
    if (!ordinal) return nullptr;
    auto stepped = MakeBinary(step, std::move(ordinal), std::move(one), at);
    if (!stepped) return nullptr;
    return MakeUnary(otCast, std::move(stepped), t, at);
  }
  // ASSIGNED: nil never is and a routine's address always is; anything
  // else goes to the built-in test as it is.
  const bool isNil = As<TPSValueNil>(operand.get()) != nullptr;
  if (isNil || As<TPSValueProcPtr>(operand.get())) {
    auto known = std::make_unique<TPSValueData>();
    known->CopyPosition(at);
    known->Data = MakeZeroValue(c_.BooleanType());
    known->Data.Int = isNil ? 0 : 1;
    return known;
  }
  if (!t || IsPointer(t)) return mismatch();
  auto call = NewCallByName("!ASSIGNED", "Assigned", at);
  if (!call) return nullptr;
  auto param = std::make_unique<TPSParameter>();
  param->ExpectedType = t;
  param->Val = std::move(operand);
  call->Parameters.Items.push_back(std::move(param));
  return call;
}

// array-constructor -> "[" [expression {"," expression}] "]"
std::unique_ptr<TPSValue> TPSCodeGen::ParseArrayConstructor() {
  NestingGuard guard(c_);
  if (!guard) return nullptr;
  auto array = std::make_unique<TPSValueArray>();
  array->SetPosition(p_);
  p_.NextToken();
  if (p_.TokenKind() != CSTI_CloseBlock) {
    for (;;) {
      auto item = ParseExpression();
      if (!item) return nullptr;
      array->Items.push_back(std::move(item));
      if (p_.TokenKind() != CSTI_Comma) break;
      p_.NextToken();
    }
    if (p_.TokenKind() != CSTI_CloseBlock) {
      c_.AddError(ecCloseBlockExpected);
      return nullptr;
    }
  }
  p_.NextToken();
  return array;
}

// ---------------------------------------------------------- identifiers

// with-field -> ident ; a field of the innermost enclosing `with` record
// that has one. Null when none has.
inline std::unique_ptr<TPSValueVar> TPSCodeGen::WithFieldVar(const std::string& name) {
  for (auto it = withs_.rbegin(); it != withs_.rend(); ++it) {
    int field = it->type->FindField(name);
    if (field < 0) continue;
    auto var = std::make_unique<TPSValueLocalVar>();
    var->LocalVarNo = it->pointer;
    var->VarType = it->type;
    auto sub = std::make_unique<TPSSubNumber>();
    sub->SubNo = static_cast<std::uint32_t>(field);
    sub->aType = it->type->Fields[field]->FieldType;
    var->RecItems.push_back(std::move(sub));
    return var;
  }
  return nullptr;
}

// routine-var -> local | parameter | RESULT ; of the routine being compiled
// (not the main block). Null when the name is none of them.
inline std::unique_ptr<TPSValueVar> TPSCodeGen::RoutineVar(const std::string& name) {
  int local = proc_->FindProcVar(name);
  if (local >= 0) {
    auto var = std::make_unique<TPSValueLocalVar>();
    var->LocalVarNo = static_cast<std::uint32_t>(local);
    var->VarType = proc_->ProcVars[local]->VarType;
    proc_->ProcVars[local]->Used = true;
    return var;
  }
  int param = proc_->FindParam(name);
  if (param < 0 && !(hasResult_ && name == "RESULT")) return nullptr;
  auto var = std::make_unique<TPSValueParamVar>();
  if (param >= 0) {
    var->ParamNo = static_cast<std::uint32_t>(param + (hasResult_ ? 1 : 0));
    var->VarType = proc_->Decl.GetParam(param).ParamType;
  } else {
    var->ParamNo = 0;
    var->VarType = proc_->Decl.Result;
    proc_->ResultUsed = true;
  }
  return var;
}

// global-var -> ident ; null when no global variable has the name
inline std::unique_ptr<TPSValueVar> TPSCodeGen::GlobalVar(const std::string& name) {
  int global = c_.FindVar(name);
  if (global < 0) return nullptr;
  TPSVar& v = *c_.Vars()[global];
  v.Used = true;
  auto var = std::make_unique<TPSValueGlobalVar>();
  var->GlobalVarNo = static_cast<std::uint32_t>(global);
  var->VarType = v.VarType;
  return var;
}

// type-cast -> type-name "(" expression ")" ; with `typeNameAllowed` the
// type name alone. The current token follows the name.
std::unique_ptr<TPSValue> TPSCodeGen::ParseTypeCast(TPSType* type, bool typeNameAllowed, const TPSValue& at) {
  if (typeNameAllowed && p_.TokenKind() != CSTI_OpenRound) {
    auto named = std::make_unique<TPSValueTypeName>();
    named->CopyPosition(at);
    named->Named = c_.MarkUsed(type);
    return named;
  }
  NestingGuard guard(c_);
  if (!guard) return nullptr;
  auto operand = ParseParenthesised();
  if (!operand) return nullptr;
  return MakeUnary(otCast, std::move(operand), c_.MarkUsed(type), at);
}

// identifier-value -> (with-field | routine-var | global-var) chain | constant
//                   | type-cast | call
// The first that knows the name decides.
std::unique_ptr<TPSValue> TPSCodeGen::ParseIdentifierValue(bool typeNameAllowed) {
  const std::string name = p_.TokenText();
  TPSValue at;
  at.SetPosition(p_);
  std::unique_ptr<TPSValueVar> var;
  if (!withs_.empty()) var = WithFieldVar(name);
  if (!var && proc_ != &c_.MainProc()) var = RoutineVar(name);
  if (!var) var = GlobalVar(name);
  if (var) {
    var->CopyPosition(at);
    p_.NextToken();
    return ParseChain(std::move(var));
  }
  if (TPSConstant* constant = c_.FindConstant(name)) {
    auto d = std::make_unique<TPSValueData>();
    d->CopyPosition(at);
    d->Data = constant->Value;
    p_.NextToken();
    return d;
  }
  if (TPSType* type = c_.FindType(name)) {
    p_.NextToken();
    return ParseTypeCast(type, typeNameAllowed, at);
  }
  int procNo = c_.FindProc(name);
  if (procNo >= 0) {
    p_.NextToken();
    if (IsBoundRoutine(procNo, name)) return ParseBound(procNo, name, at);
    return ParseCall(procNo, at);
  }
  c_.AddError(ecUnknownIdentifier, p_.RawText());
  return nullptr;
}

// field-selector -> "." ident ; a field of the record `type`
bool TPSCodeGen::ParseFieldSelector(TPSValueVar& var, TPSType* type) {
  if (!type || type->BaseType != btRecord) {
    c_.AddError(ecTypeMismatch);
    return false;
  }
  p_.NextToken();
  if (p_.TokenKind() != CSTI_Identifier) {
    c_.AddError(ecIdentifierExpected);
    return false;
  }
  auto* record = static_cast<TPSRecordType*>(type);
  int field = record->FindField(p_.TokenText());
  if (field < 0) {
    c_.AddError(ecUnknownIdentifier, p_.RawText());
    return false;
  }
  auto sub = std::make_unique<TPSSubNumber>();
  sub->SubNo = static_cast<std::uint32_t>(field);
  sub->aType = record->Fields[field]->FieldType;
  var.RecItems.push_back(std::move(sub));
  p_.NextToken();
  return true;
}

// string-character -> string-value "[" expression "]" ; read through
// STRGET / WSTRGET, and the chain ends with it.
std::unique_ptr<TPSValue> TPSCodeGen::ParseStringCharacter(std::unique_ptr<TPSValue> base, TPSType* type,
                                                           std::unique_ptr<TPSValue> index) {
  bool wide = type->BaseType == btWideString;
  auto call = NewCallByName(wide ? "WSTRGET" : "STRGET", wide ? "WStrGet" : "StrGet", *base);
  if (!call) return nullptr;
  call->StringCharacter = true;
  auto s = std::make_unique<TPSParameter>();
  s->ParamMode = true;
  s->ExpectedType = type;
  s->Val = std::move(base);
  auto i = std::make_unique<TPSParameter>();
  i->ExpectedType = c_.FindBaseType(btS32);
  i->Val = std::move(index);
  call->Parameters.Items.push_back(std::move(s));
  call->Parameters.Items.push_back(std::move(i));
  if (!c_.Expect(CSTI_CloseBlock, ecCloseBlockExpected)) return nullptr;
  return call;
}

namespace {
// One index of an array: a constant one is kept as a number.
void AppendIndex(TPSValueVar& var, std::unique_ptr<TPSValue> index, TPSType* element) {
  if (auto* constant = AsData(index.get()); constant && IsIntegerValue(constant->Data)) {
    auto sub = std::make_unique<TPSSubNumber>();
    sub->SubNo = static_cast<std::uint32_t>(constant->Data.Int);
    sub->aType = element;
    var.RecItems.push_back(std::move(sub));
  } else {
    auto sub = std::make_unique<TPSSubValue>();
    sub->SubNo = std::move(index);
    sub->aType = element;
    var.RecItems.push_back(std::move(sub));
  }
}
}  // namespace

// index-selector -> "[" expression {"," expression} "]" ; integer or Variant
// indexes of arrays. On a string the index reads a character and `base`
// becomes that call (`ended` set). False after an error.
bool TPSCodeGen::ParseIndexSelector(std::unique_ptr<TPSValue>& base, bool& ended) {
  auto* var = static_cast<TPSValueVar*>(base.get());
  NestingGuard guard(c_);
  if (!guard) return false;
  p_.NextToken();
  for (;;) {
    TPSType* type = GetTypeOf(c_, var);
    TPSValue at;
    at.SetPosition(p_);
    auto index = ParseExpression();
    if (!index) return false;
    TPSType* indexType = GetTypeOf(c_, index.get());
    if (!IsInt(indexType) && !IsVariant(indexType)) {
      c_.AddError(ecTypeMismatch).SetPosition(index->Pos, index->Row, index->Col);
      return false;
    }
    if (type && (type->BaseType == btString || type->BaseType == btWideString)) {
      base = ParseStringCharacter(std::move(base), type, std::move(index));
      ended = true;
      return base != nullptr;
    }
    if (!type || (type->BaseType != btArray && type->BaseType != btStaticArray)) {
      c_.AddError(ecTypeMismatch).SetPosition(at.Pos, at.Row, at.Col);
      return false;
    }
    AppendIndex(*var, std::move(index), static_cast<TPSArrayType*>(type)->ElementType);
    if (p_.TokenKind() != CSTI_Comma) break;
    p_.NextToken();
  }
  if (!c_.Expect(CSTI_CloseBlock, ecCloseBlockExpected)) return false;
  return true;
}

// chain -> { field-selector | index-selector } [ "(" arguments ")" ]
// The call is that of a procedural value, and ends the chain.
std::unique_ptr<TPSValue> TPSCodeGen::ParseChain(std::unique_ptr<TPSValue> base) {
  for (;;) {
    auto* var = static_cast<TPSValueVar*>(base.get());
    TPSType* type = GetTypeOf(c_, var);
    if (type && type->BaseType == btProcPtr && p_.TokenKind() == CSTI_OpenRound) return ParseValueCall(std::move(base));
    if (p_.TokenKind() == CSTI_Period) {
      if (!ParseFieldSelector(*var, type)) return nullptr;
      continue;
    }
    if (p_.TokenKind() != CSTI_OpenBlock) return base;
    bool ended = false;
    if (!ParseIndexSelector(base, ended)) return nullptr;
    if (ended) return base;
  }
}

// ----------------------------------------------------- types and folding

namespace {

// A set constant of `setType` from the constant elements of `array`; false
// when an element is not a constant member of the set's element type.
bool ToSetConstant(TPSPascalCompiler& c, TPSValueArray& array, TPSSetType* setType, ConstValue& out) {
  out = MakeZeroValue(setType);
  TPSType* element = setType->ElementType;
  std::uint32_t members = setType->ByteSize() * 8;
  for (auto& item : array.Items) {
    auto* d = As<TPSValueData>(item.get());
    if (!d || !d->Data.Type) return false;
    TPSType* t = d->Data.Type;
    bool fits = IsEnum(element)               ? t == element
                : element->BaseType == btChar ? t->BaseType == btChar
                                              : IsIntegerType(t->BaseType);
    if (!fits || d->Data.Int < 0 || static_cast<std::uint64_t>(d->Data.Int) >= members) return false;
    out.SetBytes[d->Data.Int / 8] |= static_cast<char>(1 << (d->Data.Int % 8));
  }
  return true;
}

}  // namespace

TPSType* TPSCodeGen::BinaryResultType(std::uint8_t op, TPSValue* left, TPSValue* right) {
  TPSType* l = GetTypeOf(c_, left);
  TPSType* r = GetTypeOf(c_, right);
  bool lnil = As<TPSValueNil>(left) != nullptr;
  bool rnil = As<TPSValueNil>(right) != nullptr;
  auto realOf = [&]() { return IsReal(l) ? l : r; };
  switch (op) {
  case otAdd:
  case otSub:
  case otMul:
  case otDiv:
    if (IsVariant(l) && (IsScalar(r))) return l;
    if (IsVariant(r) && IsScalar(l)) return r;
    if (IsInt(l) && IsInt(r)) return l;
    if (IsNumeric(l) && IsNumeric(r)) return realOf();
    if (IsSet(l) && l == r && op != otDiv) return l;
    if (op == otAdd && IsNarrowString(l) && IsNarrowString(r)) return c_.FindBaseType(btString);
    if (op == otAdd && IsStringLike(l) && IsStringLike(r)) return c_.FindBaseType(btWideString);
    return nullptr;
  case otMod:
  case otShl:
  case otShr:
    if (IsInt(l) && (IsInt(r) || IsVariant(r))) return l;
    if (IsVariant(l) && (IsInt(r) || IsVariant(r))) return l;
    return nullptr;
  case otAnd:
  case otOr:
  case otXor:
    if (IsInt(l) && IsInt(r)) return l;
    if (IsEnum(l) && l == r && (l == c_.BooleanType() || l->Name == "LONGBOOL")) return l;
    return nullptr;
  case otGreaterEqual:
  case otLessEqual:
  case otGreater:
  case otLess:
  case otEqual:
  case otNotEqual: {
    bool equality = op == otEqual || op == otNotEqual;
    bool ok = (IsNumeric(l) && IsNumeric(r)) || (IsStringLike(l) && IsStringLike(r)) || (IsVariant(l) && IsScalar(r)) ||
              (IsVariant(r) && IsScalar(l)) ||
              (IsSet(l) && l == r && (equality || op == otGreaterEqual || op == otLessEqual)) ||
              (equality && IsEnum(l) && l == r) ||
              (equality && l && r && l->BaseType == btClass && r->BaseType == btClass);
    if (equality && (lnil || rnil)) {
      TPSType* other = lnil ? r : l;
      ok = other && (other->BaseType == btString || other->BaseType == btPChar || other->BaseType == btProcPtr ||
                     other->BaseType == btClass || other->BaseType == btInterface);
    }
    return ok ? c_.BooleanType() : nullptr;
  }
  case otIn: {
    if (!IsSet(r) || !l) return nullptr;
    TPSType* element = static_cast<TPSSetType*>(r)->ElementType;
    bool ok = IsEnum(element) ? l == element : element->BaseType == btChar ? l->BaseType == btChar : IsInt(l);
    return ok ? c_.BooleanType() : nullptr;
  }
  default:  // as, is: the language has no classes to test
    return nullptr;
  }
}

void TPSCodeGen::WarnConstantBoolean(std::uint8_t op, TPSValue* left, TPSValue* right, const TPSValue& at) {
  if (op != otAnd && op != otOr) return;
  auto* ld = AsData(left);
  auto* rd = AsData(right);
  if ((ld != nullptr) == (rd != nullptr)) return;  // both folded, or neither constant
  TPSValueData* d = ld ? ld : rd;
  if (!IsEnum(d->Data.Type)) return;
  bool value = d->Data.Int != 0;
  TPSPascalCompilerMessage* m;
  if (op == otAnd && !value) m = &c_.AddWarning(ewCalculationAlwaysEvaluatesTo, "False");
  else if (op == otOr && value) m = &c_.AddWarning(ewCalculationAlwaysEvaluatesTo, "True");
  else if (op == otAnd) m = &c_.AddWarning(ewIsNotNeeded, ld ? "\"True and\"" : "\"and True\"");
  else m = &c_.AddWarning(ewIsNotNeeded, ld ? "\"False or\"" : "\"or False\"");
  m->SetPosition(at.Pos, at.Row, at.Col);
}

std::unique_ptr<TPSValue> TPSCodeGen::MakeBinary(std::uint8_t op, std::unique_ptr<TPSValue> left,
                                                 std::unique_ptr<TPSValue> right, const TPSValue& at) {
  // A constructor beside a set is a set constant of that set's type.
  for (int side = 0; side < 2; ++side) {
    auto& mine = side ? right : left;
    auto& other = side ? left : right;
    auto* array = As<TPSValueArray>(mine.get());
    TPSType* otherType = GetTypeOf(c_, other.get());
    if (!array || !IsSet(otherType)) continue;
    auto d = std::make_unique<TPSValueData>();
    d->CopyPosition(*array);
    if (!ToSetConstant(c_, *array, static_cast<TPSSetType*>(otherType), d->Data)) {
      c_.AddError(ecTypeMismatch).SetPosition(array->Pos, array->Row, array->Col);
      return nullptr;
    }
    mine = std::move(d);
  }
  if (op == otIn) {
    if (auto* array = As<TPSValueArray>(right.get())) {
      // `x in [a, b]`: a set constant of an anonymous set of x's type.
      TPSType* l = GetTypeOf(c_, left.get());
      if (l && (IsEnum(l) || l->BaseType == btChar || IsInt(l))) {
        auto set = std::make_unique<TPSSetType>();
        set->BaseType = btSet;
        set->ElementType = IsInt(l) ? c_.FindBaseType(btU8) : l;  // sets of integers hold 0..255
        auto* setType = static_cast<TPSSetType*>(c_.AppendType(std::move(set)));
        auto d = std::make_unique<TPSValueData>();
        d->CopyPosition(*array);
        if (ToSetConstant(c_, *array, setType, d->Data)) right = std::move(d);
      }
    }
  }
  TPSType* type = BinaryResultType(op, left.get(), right.get());
  if (!type) {
    c_.AddError(ecTypeMismatch).SetPosition(at.Pos, at.Row, at.Col);
    return nullptr;
  }
  WarnConstantBoolean(op, left.get(), right.get(), at);
  auto* ld = AsData(left.get());
  auto* rd = AsData(right.get());
  if (ld && rd) {
    auto folded = std::make_unique<TPSValueData>();
    folded->CopyPosition(*left);
    folded->Data = std::move(ld->Data);  // the left node is dropped: its value is extended in place
    if (!EvalBinary(c_, op, folded->Data, rd->Data, folded->Data)) return nullptr;
    return folded;
  }
  auto node = std::make_unique<TPSBinValueOp>();
  node->CopyPosition(at);
  node->Operator = op;
  node->aType = type;
  node->Val1 = std::move(left);
  node->Val2 = std::move(right);
  return node;
}

std::unique_ptr<TPSValue> TPSCodeGen::MakeUnary(std::uint8_t op, std::unique_ptr<TPSValue> operand, TPSType* type,
                                                const TPSValue& at) {
  TPSType* t = GetTypeOf(c_, operand.get());
  bool ok = false;
  switch (op) {
  case otNot: ok = IsInt(t) || (IsEnum(t) && (t == c_.BooleanType() || t->Name == "LONGBOOL")) || IsVariant(t); break;
  case otNegate: ok = IsNumeric(t) || IsVariant(t); break;
  default:
    ok = t && type && !PointerInvolved(type, t) &&
         (IsCompatibleType(type, t, true) || (IsInt(type) && IsEnum(t)) ||
          (IsInt(type) && (t->BaseType == btChar || t->BaseType == btWideChar)) ||
          ((type->BaseType == btChar || type->BaseType == btWideChar) && IsInt(t)));
    break;
  }
  if (!ok) {
    c_.AddError(ecTypeMismatch).SetPosition(operand->Pos, operand->Row, operand->Col);
    return nullptr;
  }
  if (auto* d = AsData(operand.get())) {
    auto folded = std::make_unique<TPSValueData>();
    folded->CopyPosition(at);
    if (op == otCast && IsInt(type) && IsEnum(t)) {
      // An enumeration or Boolean constant cast to an integer is its ordinal.
      folded->Data = MakeZeroValue(type);
      folded->Data.Int = d->Data.Int;
      return folded;
    }
    if (!EvalUnary(c_, op, d->Data, folded->Data, op == otCast ? type : nullptr)) return nullptr;
    return folded;
  }
  auto node = std::make_unique<TPSUnValueOp>();
  node->CopyPosition(at);
  node->Operator = op;
  node->aType = op == otCast ? type : t;
  node->Val = std::move(operand);
  return node;
}

// ------------------------------------------------------------- writing

std::uint32_t TPSCodeGen::AddressOf(const TPSValue* v) {
  if (auto* g = As<const TPSValueGlobalVar>(v)) return g->GlobalVarNo;
  if (auto* l = As<const TPSValueLocalVar>(v)) return qcode::FirstLocalAddress + l->LocalVarNo;
  if (auto* p = As<const TPSValueParamVar>(v)) return qcode::FirstParamAddress - p->ParamNo;
  return qcode::InvalidAddress;
}

void AppendConstant(TPSPascalCompiler& c, std::string& code, const ConstValue& v) {
  TPSType* type = c.MarkUsed(v.Type);
  qcode::AppendLong(code, static_cast<std::uint32_t>(type->ExportIndex));
  auto raw = [&](const void* p, size_t n) { code.append(static_cast<const char*>(p), n); };
  std::int64_t i = v.Int;
  switch (type->BaseType) {
  case btU8:
  case btS8:
  case btChar: raw(&i, 1); break;
  case btU16:
  case btS16:
  case btWideChar: raw(&i, 2); break;
  case btU32:
  case btS32:
  case btProcPtr: raw(&i, 4); break;
  case btS64:
  case btCurrency: raw(&i, 8); break;
  case btSingle: {
    float f = static_cast<float>(v.Real);
    raw(&f, 4);
    break;
  }
  case btDouble: {
    double d = static_cast<double>(v.Real);
    raw(&d, 8);
    break;
  }
  case btExtended: {
    long double e = v.Real;
    raw(&e, 10);
    break;
  }
  case btString:
  case btPChar:
    qcode::AppendLong(code, static_cast<std::uint32_t>(v.Str.size()));
    code += v.Str;
    break;
  case btWideString:
    qcode::AppendLong(code, static_cast<std::uint32_t>(v.WideStr.size()));
    for (char16_t ch : v.WideStr) raw(&ch, 2);
    break;
  case btSet: code += v.SetBytes; break;
  case btEnum: {
    // As many bytes as the image type (U8, U16 or U32) says.
    raw(&i, EnumStorageBytes(*static_cast<TPSEnumType*>(type)));
    break;
  }
  default: break;
  }
}

bool TPSCodeGen::WriteOperand(const TPSValue* value, bool dataAllowed) {
  std::string& code = proc_->Data;
  if (auto* d = As<const TPSValueData>(value)) {
    if (!dataAllowed) {
      c_.AddError(ecVariableExpected).SetPosition(value->Pos, value->Row, value->Col);
      return false;
    }
    qcode::AppendByte(code, qcode::OperandConst);
    AppendConstant(c_, code, d->Data);
    return true;
  }
  auto* var = As<const TPSValueVar>(value);
  if (!var || var->RecItems.size() > 1) {
    c_.AddError(ecInternalError, "operand").SetPosition(value->Pos, value->Row, value->Col);
    return false;
  }
  std::uint32_t address = AddressOf(var);
  if (var->RecItems.empty()) {
    qcode::AppendByte(code, qcode::OperandVar);
    qcode::AppendLong(code, address);
  } else if (auto* n =
                 (!var->RecItems[0]->Computed ? static_cast<const TPSSubNumber*>(var->RecItems[0].get()) : nullptr)) {
    qcode::AppendByte(code, qcode::OperandFixedIndex);
    qcode::AppendLong(code, address);
    qcode::AppendLong(code, n->SubNo);
  } else {
    auto* sv = static_cast<const TPSSubValue*>(var->RecItems[0].get());
    qcode::AppendByte(code, qcode::OperandVarIndex);
    qcode::AppendLong(code, address);
    qcode::AppendLong(code, AddressOf(sv->SubNo.get()));
  }
  return true;
}

// A routine named as a value becomes its number, if its header matches the
// procedural type expected.
bool TPSCodeGen::PrepareProcPtr(TPSValueProcPtr& pp, TPSType* expected, Prepared& out) {
  auto* target = static_cast<TPSInternalProcedure*>(c_.Procedures()[pp.ProcNo].get());
  auto* procType = dynamic_cast<TPSProceduralType*>(expected);
  if (!procType || !procType->Signature.Same(&target->Decl)) {
    c_.AddError(ecTypeMismatch).SetPosition(pp.Pos, pp.Row, pp.Col);
    return false;
  }
  auto d = std::make_unique<TPSValueData>();
  d->CopyPosition(pp);
  d->Data = MakeZeroValue(expected);
  d->Data.Int = pp.ProcNo;
  out.value = d.get();
  out.temp = std::move(d);
  return true;
}

// An operation or a call is computed into a temporary of its type.
bool TPSCodeGen::PrepareComputed(TPSValue* value, Prepared& out) {
  TPSType* type = GetTypeOf(c_, value);
  if (!type) {
    c_.AddError(ecNoResult).SetPosition(value->Pos, value->Row, value->Col);
    return false;
  }
  auto temp = NewTemp(type);
  if (!WriteInto(DestOf(temp.get()), value)) return false;
  out.value = temp.get();
  out.temp = std::move(temp);
  return true;
}

// A chain of fields and indexes is walked with a pointer temporary, one
// step at a time.
bool TPSCodeGen::PrepareChainWalk(TPSValueVar& var, Prepared& out) {
  auto pointer = NewTemp(c_.FindBaseType(btPointer));
  std::string& code = proc_->Data;
  std::uint32_t p = AddressOf(pointer.get());
  qcode::AppendOp(code, Op::SetPointer);
  qcode::AppendByte(code, qcode::OperandVar);
  qcode::AppendLong(code, p);
  qcode::AppendByte(code, qcode::OperandVar);
  qcode::AppendLong(code, AddressOf(&var));
  for (auto& item : var.RecItems) {
    if (auto* n = (!item->Computed ? static_cast<TPSSubNumber*>(item.get()) : nullptr)) {
      qcode::AppendOp(code, Op::SetPointer);
      qcode::AppendByte(code, qcode::OperandVar);
      qcode::AppendLong(code, p);
      qcode::AppendByte(code, qcode::OperandFixedIndex);
      qcode::AppendLong(code, p);
      qcode::AppendLong(code, n->SubNo);
      continue;
    }
    // Every index of the walk goes through a U32 temporary, a plain
    // variable too, so each step reads its index the same way.
    auto* sv = static_cast<TPSSubValue*>(item.get());
    auto index = NewTemp(c_.FindBaseType(btU32));
    if (!WriteInto(DestOf(index.get()), sv->SubNo.get())) return false;
    qcode::AppendOp(code, Op::SetPointer);
    qcode::AppendByte(code, qcode::OperandVar);
    qcode::AppendLong(code, p);
    qcode::AppendByte(code, qcode::OperandVarIndex);
    qcode::AppendLong(code, p);
    qcode::AppendLong(code, AddressOf(index.get()));
  }
  out.value = pointer.get();
  out.temp = std::move(pointer);
  return true;
}

// Makes `value` something an instruction can name as its operand: itself
// when it is one, else a constant or a temporary that holds it.
bool TPSCodeGen::Prepare(TPSValue* value, TPSType* expected, Prepared& out) {
  out.value = value;
  if (auto* r = As<TPSValueReplace>(value)) {
    out.value = r->NewValue;
    return true;
  }
  if (auto* pp = As<TPSValueProcPtr>(value)) return PrepareProcPtr(*pp, expected, out);
  if (As<TPSValueNil>(value)) {
    // A new temporary is empty, which is nil for every type that has it.
    if (!expected) {
      c_.AddError(ecTypeMismatch).SetPosition(value->Pos, value->Row, value->Col);
      return false;
    }
    out.temp = NewTemp(expected);
    out.value = out.temp.get();
    return true;
  }
  if (auto* array = As<TPSValueArray>(value)) return WriteArrayConstructor(array, expected, out);
  if (As<TPSUnValueOp>(value) || As<TPSBinValueOp>(value) || As<TPSValueProc>(value))
    return PrepareComputed(value, out);
  auto* var = As<TPSValueVar>(value);
  if (!var || var->RecItems.empty()) return true;
  if (var->RecItems.size() == 1) {
    // One constant index, or one integer variable as the index, is written
    // as it is; a variant index is converted through the walk.
    auto* sv = (var->RecItems[0]->Computed ? static_cast<TPSSubValue*>(var->RecItems[0].get()) : nullptr);
    if (!sv || (IsPlainVar(sv->SubNo.get()) && IsInt(GetTypeOf(c_, sv->SubNo.get())))) return true;
  }
  return PrepareChainWalk(*var, out);
}

bool TPSCodeGen::WriteArrayConstructor(TPSValueArray* array, TPSType* expected, Prepared& out) {
  if (IsSet(expected)) {
    auto d = std::make_unique<TPSValueData>();
    d->CopyPosition(*array);
    if (!ToSetConstant(c_, *array, static_cast<TPSSetType*>(expected), d->Data)) {
      c_.AddError(ecTypeMismatch).SetPosition(array->Pos, array->Row, array->Col);
      return false;
    }
    out.value = d.get();
    out.temp = std::move(d);
    return true;
  }
  TPSType* arrayType = expected;
  if (!expected || IsVariant(expected)) arrayType = c_.FindType("TVARIANTARRAY");
  if (!arrayType || arrayType->BaseType != btArray) {
    c_.AddError(ecTypeMismatch).SetPosition(array->Pos, array->Row, array->Col);
    return false;
  }
  TPSType* element = static_cast<TPSArrayType*>(arrayType)->ElementType;
  auto setLength = NewCallByName("SETARRAYLENGTH", "SetArrayLength", *array);
  if (!setLength) return false;
  auto temp = NewTemp(arrayType);
  std::string& code = proc_->Data;
  {
    auto count = NewTemp(c_.FindBaseType(btS32));
    TPSValueData n;
    n.Data = MakeZeroValue(c_.FindBaseType(btS32));
    n.Data.Int = static_cast<std::int64_t>(array->Items.size());
    qcode::AppendOp(code, Op::Assign);
    WriteOperand(count.get(), false);
    WriteOperand(&n, true);
    qcode::AppendOp(code, Op::PushVar);
    WriteOperand(temp.get(), false);
    qcode::AppendOp(code, Op::Call);
    qcode::AppendLong(code, setLength->ProcNo);
    qcode::AppendOp(code, Op::Pop);
  }
  for (size_t i = 0; i < array->Items.size(); ++i) {
    TPSValue* item = array->Items[i].get();
    if (!AssignCompatible(element, GetTypeOf(c_, item)) && !As<TPSValueNil>(item)) {
      c_.AddError(ecTypeMismatch).SetPosition(item->Pos, item->Row, item->Col);
      return false;
    }
    TPSValueLocalVar slot;
    slot.LocalVarNo = temp->LocalVarNo;
    slot.VarType = arrayType;
    auto sub = std::make_unique<TPSSubNumber>();
    sub->SubNo = static_cast<std::uint32_t>(i);
    sub->aType = element;
    slot.RecItems.push_back(std::move(sub));
    if (!WriteInto(Dest{&slot, &slot, element}, item)) return false;
  }
  out.value = temp.get();
  out.temp = std::move(temp);
  return true;
}

TPSCodeGen::VarClass TPSCodeGen::ClassOf(const TPSValueVar& v) const {
  if (As<const TPSValueGlobalVar>(&v)) return VarClass::Global;
  if (auto* p = As<const TPSValueParamVar>(&v)) {
    if (hasResult_ && p->ParamNo == 0) return VarClass::Own;
    const TPSParameterDecl& decl = proc_->Decl.GetParam(p->ParamNo - (hasResult_ ? 1 : 0));
    return decl.Mode != pmIn ? VarClass::Reference : VarClass::Own;
  }
  auto* local = static_cast<const TPSValueLocalVar*>(&v);
  for (const WithItem& w : withs_)
    if (w.pointer == local->LocalVarNo) return VarClass::Reference;
  return VarClass::Own;
}

// True when the variable's storage is reached through an element of a
// dynamic array, which other variables may hold too (arrays are shared by
// assignment and by value parameters).
bool ThroughDynamicArray(const TPSValueVar& v) {
  const TPSType* reached = v.VarType;
  for (const auto& item : v.RecItems) {
    if (reached && reached->BaseType == btArray) return true;
    reached = item->aType;
  }
  return false;
}

// True when `tree` calls a script routine or a procedural value: the callee
// may read any storage but the caller's own locals.
bool TPSCodeGen::CallsScript(const TPSValue* tree) const {
  return AnyNode(tree, [&](const TPSValue* node) {
    if (As<const TPSValueProcVal>(node)) return true;
    auto* byNo = As<const TPSValueProcNo>(node);
    return byNo && dynamic_cast<const TPSInternalProcedure*>(c_.Procedures()[byNo->ProcNo].get()) != nullptr;
  });
}

// Whether writing `dest` first could change what `tree` reads: `tree` reads
// `dest` itself, or storage that may be the same. A by-reference parameter
// or a `with` record may be any global, any dynamic array element or any
// other of them; a dynamic array element may be an element of any other
// array variable; a called script routine may read anything but the
// routine's own locals, which are nobody else's.
bool TPSCodeGen::MayAlias(const TPSValue* dest, const TPSValue* tree, bool leftWritten) const {
  if (ReadsVar(tree, dest)) return true;
  auto* d = As<const TPSValueVar>(dest);
  if (!d) return false;
  VarClass destClass = ClassOf(*d);
  bool destShared = ThroughDynamicArray(*d);
  if (destClass == VarClass::Own && !destShared) return false;
  if (ReadsAnyVar(tree, [&](const TPSValueVar& v) {
        VarClass c = ClassOf(v);
        return c == VarClass::Reference || (c == VarClass::Global && destClass == VarClass::Reference);
      }))
    return true;
  // Only when the left operand is written into the destination first can a
  // shared element or a called routine see the half-done value.
  return leftWritten && (CallsScript(tree) || ReadsAnyVar(tree, [&](const TPSValueVar& v) {
                           return ThroughDynamicArray(v) && (destShared || destClass == VarClass::Reference);
                         }));
}

TPSCodeGen::Dest TPSCodeGen::DestOf(const TPSValue* node) { return Dest{node, node, GetTypeOf(c_, node)}; }

bool TPSCodeGen::WriteInto(const Dest& dest, TPSValue* value) {
  std::string& code = proc_->Data;
  if (As<TPSUnValueOp>(value) || As<TPSBinValueOp>(value) || As<TPSValueProc>(value))
    return WriteOperation(dest, value);
  Prepared source;
  if (!Prepare(value, dest.type, source)) return false;
  bool pointerElement = dest.type && dest.type->BaseType == btPointer;
  qcode::AppendOp(code, pointerElement ? Op::SetPointerCopy : Op::Assign);
  return WriteOperand(dest.written, false) && WriteOperand(source.value, true);
}

// The operation is worked out in a temporary of its own type, then copied
// into the destination. A cast to a character type copies its operand
// into the temporary as it is.
bool TPSCodeGen::WriteViaTemp(const Dest& dest, TPSValue* value, TPSType* type, bool castThroughTemp) {
  std::string& code = proc_->Data;
  auto temp = NewTemp(type);
  if (castThroughTemp) {
    Prepared operand;
    if (!Prepare(As<TPSUnValueOp>(value)->Val.get(), nullptr, operand)) return false;
    qcode::AppendOp(code, Op::Assign);
    if (!WriteOperand(temp.get(), false) || !WriteOperand(operand.value, true)) return false;
  } else if (!WriteOperation(DestOf(temp.get()), value)) {
    return false;
  }
  qcode::AppendOp(code, Op::Assign);
  return WriteOperand(dest.written, false) && WriteOperand(temp.get(), true);
}

// True when `v` is the destination's own plain variable, which then already
// holds the operand.
inline bool TPSCodeGen::IsDestination(const Dest& dest, const TPSValue* v) const {
  return IsPlainVar(v) && IsPlainVar(dest.original) && SameBaseVar(v, dest.original);
}

// A cast is an assignment of its operand; negation and `not` work on the
// destination in place.
inline bool TPSCodeGen::WriteUnary(const Dest& dest, TPSUnValueOp& un, TPSType* type) {
  std::string& code = proc_->Data;
  if (un.Operator == otCast) {
    Prepared operand;
    if (!Prepare(un.Val.get(), nullptr, operand)) return false;
    qcode::AppendOp(code, Op::Assign);
    return WriteOperand(dest.written, false) && WriteOperand(operand.value, true);
  }
  if (!IsDestination(dest, un.Val.get()) && !WriteInto(dest, un.Val.get())) return false;
  Op op = un.Operator == otNegate ? Op::Negate : IsEnum(type) ? Op::BooleanNot : Op::IntegerNot;
  qcode::AppendOp(code, op);
  return WriteOperand(dest.written, false);
}

// Whether WriteOperation would write `value` into `dest` as an arithmetic
// operation directly, without a temporary (see WriteOperation).
bool TPSCodeGen::WritesInPlace(const Dest& dest, const TPSBinValueOp& bin) const {
  return bin.Operator <= otAs && SameType(dest.type, bin.aType) &&
         !MayAlias(dest.original, bin.Val2.get(), !IsDestination(dest, bin.Val1.get()));
}

// dest := left; dest := dest (op) right. With BooleanShortCircuit a Boolean
// `and` / `or` skips the right operand when the left decides. A chain
// `a + b + c ...` is a left-deep tree: its left spine is walked in a loop
// (deepest operation first), so a chain of any length takes no stack.
inline bool TPSCodeGen::WriteArithmetic(const Dest& dest, TPSBinValueOp& top, TPSType* topType) {
  std::string& code = proc_->Data;
  std::vector<TPSBinValueOp*> spine{&top};
  for (;;) {
    TPSBinValueOp* bin = spine.back();
    if (IsDestination(dest, bin->Val1.get())) break;
    auto* inner = As<TPSBinValueOp>(bin->Val1.get());
    if (!inner || !WritesInPlace(dest, *inner)) {
      if (!WriteInto(dest, bin->Val1.get())) return false;
      break;
    }
    spine.push_back(inner);
  }
  for (auto at = spine.rbegin(); at != spine.rend(); ++at) {
    TPSBinValueOp& bin = **at;
    TPSType* type = &bin == &top ? topType : bin.aType;
    size_t skip = 0, afterOperand = 0;
    bool shortCircuit = c_.BooleanShortCircuit && IsEnum(type) && (bin.Operator == otAnd || bin.Operator == otOr);
    if (shortCircuit) {
      qcode::AppendOp(code, bin.Operator == otAnd ? Op::CondNotGoto : Op::CondGoto);
      qcode::AppendLong(code, 0);
      skip = code.size();
      if (!WriteOperand(dest.written, false)) return false;
      afterOperand = code.size();
    }
    {
      Prepared right;  // its temporary is released before the skip target
      if (!Prepare(bin.Val2.get(), type, right)) return false;
      qcode::AppendOp(code, Op::Calculate);
      qcode::AppendByte(code, bin.Operator);
      if (!WriteOperand(dest.written, false) || !WriteOperand(right.value, true)) return false;
    }
    if (shortCircuit) qcode::PatchJump(code, skip, code.size(), afterOperand - skip);
  }
  return true;
}

// Comparisons: each operand is prepared with the other's type expected. A
// chain `a = b = c ...` compares the result of the comparison on its left:
// the left spine is walked in a loop, each level's left result in a
// temporary of its own (made going down, freed coming up, in the order the
// temporaries' stack needs).
inline bool TPSCodeGen::WriteComparison(const Dest& dest, TPSBinValueOp& top) {
  std::string& code = proc_->Data;
  struct Level {
    TPSBinValueOp* bin;
    Dest dest;
  };
  std::vector<Level> spine{{&top, dest}};
  std::vector<std::unique_ptr<TPSValue>> lefts;  // lefts[k]: level k's left result
  struct FreeInReverse {                         // also when an error ends the walk early
    std::vector<std::unique_ptr<TPSValue>>& temps;
    ~FreeInReverse() {
      while (!temps.empty()) temps.pop_back();
    }
  } freeInReverse{lefts};
  for (;;) {
    auto* inner = As<TPSBinValueOp>(spine.back().bin->Val1.get());
    if (!inner || inner->Operator <= otAs) break;
    lefts.push_back(NewTemp(GetTypeOf(c_, inner)));
    spine.push_back({inner, DestOf(lefts.back().get())});
  }
  for (size_t k = spine.size(); k-- > 0;) {
    TPSBinValueOp& bin = *spine[k].bin;
    TPSType* ltype = GetTypeOf(c_, bin.Val1.get());
    TPSType* rtype = GetTypeOf(c_, bin.Val2.get());
    Prepared left;
    if (k < lefts.size()) {
      left.value = lefts[k].get();
    } else if (!Prepare(bin.Val1.get(), rtype, left)) {
      return false;
    }
    {
      Prepared right;
      if (!Prepare(bin.Val2.get(), ltype, right)) return false;
      qcode::AppendOp(code, Op::Compare);
      qcode::AppendByte(code, qcode::CompareCodeOf(bin.Operator));
      if (!WriteOperand(spine[k].dest.written, false) || !WriteOperand(left.value, true) ||
          !WriteOperand(right.value, true))
        return false;
    }
    if (k < lefts.size()) lefts.pop_back();
  }
  return true;
}

// Writes a call, a unary or a binary operation into `dest`.
bool TPSCodeGen::WriteOperation(const Dest& dest, TPSValue* value) {
  if (auto* call = As<TPSValueProc>(value)) return WriteCall(call, &dest);
  TPSType* type = GetTypeOf(c_, value);
  auto* bin = As<TPSBinValueOp>(value);
  auto* un = As<TPSUnValueOp>(value);
  bool castThroughTemp = un && un->Operator == otCast && (type->BaseType == btChar || type->BaseType == btWideChar);
  // A temporary when the destination has another type, or when the right
  // operand reads the destination (which the direct form would overwrite
  // first).
  bool viaTemp =
      !SameType(dest.type, type) || castThroughTemp ||
      (bin && bin->Operator <= otAs && MayAlias(dest.original, bin->Val2.get(), !IsDestination(dest, bin->Val1.get())));
  if (viaTemp && !(un && un->Operator == otCast && !castThroughTemp))
    return WriteViaTemp(dest, value, type, castThroughTemp);
  if (un) return WriteUnary(dest, *un, type);
  if (bin->Operator <= otAs) return WriteArithmetic(dest, *bin, type);
  return WriteComparison(dest, *bin);
}
