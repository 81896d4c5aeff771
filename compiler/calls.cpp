// Calls: matching actual parameters to the declared ones and writing the
// call sequence (result slot, parameters last to first, call, release).
#include <cstdint>
#include <optional>

#include "compiler/emitter.h"
#include "compiler/expressions.h"

using qcode::Op;

namespace {

// procNo must be a valid index. Whatever is not an internal procedure is taken to be an external
// one with its RegProc set, without a check.
const TPSParametersDecl& DeclOf(TPSPascalCompiler& c, int procNo) {
  TPSProcedure* proc = c.Procedures()[procNo].get();
  if (auto* internal = dynamic_cast<TPSInternalProcedure*>(proc)) return internal->Decl;
  return static_cast<TPSExternalProcedure*>(proc)->RegProc->Decl;
}

bool IsArray(const TPSType* t) { return t && (t->BaseType == btArray || t->BaseType == btStaticArray); }

// Open array types are known only by this name prefix; rfind from position 0 tests the start of
// the name alone.
bool IsOpenArray(const TPSType* t) { return t && t->Name.rfind("!OPENARRAY", 0) == 0; }

bool IsOrdinal(const TPSType* t) {
  return t &&
         (IsIntegerType(t->BaseType) || t->BaseType == btChar || t->BaseType == btWideChar || t->BaseType == btEnum);
}

// The compiler's routines with an untyped by-reference parameter take only
// what they can work on: Inc and Dec ordinals, SetLength a string or a
// dynamic array, SetArrayLength a dynamic array, GetArrayLength an array.
bool UntypedAccepts(TPSPascalCompiler& c, const TPSValueProc& call, const TPSType* t) {
  auto* byNo = As<const TPSValueProcNo>(&call);
  if (!byNo) return true;  // a procedural value has typed parameters
  // An argument without a type is refused even for routines that have no rule below.
  if (!t) return false;
  auto* external = dynamic_cast<TPSExternalProcedure*>(c.Procedures()[byNo->ProcNo].get());
  if (!external || !external->RegProc) return true;
  const std::string& name = external->RegProc->Name;
  const TPSBaseType b = t->BaseType;
  if (name == "INC" || name == "DEC") return IsOrdinal(t);
  if (name == "SETLENGTH") return b == btString || b == btWideString || b == btArray;
  if (name == "SETARRAYLENGTH") return b == btArray;
  if (name == "GETARRAYLENGTH") return b == btArray || b == btStaticArray;
  return true;
}

}  // namespace

// Makes a call node with an empty parameter list, for calls the compiler itself puts in; the
// caller adds the parameters. upperName is looked up, while shownName appears only in the error.
std::unique_ptr<TPSValueProcNo> TPSCodeGen::NewCallByName(const std::string& upperName, const std::string& shownName,
                                                          const TPSValue& at) {
  int no = c_.FindProc(upperName);
  if (no < 0) {
    c_.AddError(ecUnknownIdentifier, shownName).SetPosition(at.Pos, at.Row, at.Col);
    return nullptr;
  }
  auto call = std::make_unique<TPSValueProcNo>();
  call->CopyPosition(at);
  call->ProcNo = static_cast<std::uint32_t>(no);
  call->ResultType = DeclOf(c_, no).Result;
  return call;
}

// call -> name [ "(" [expression {"," expression}] ")" ]
std::unique_ptr<TPSValue> TPSCodeGen::ParseCall(int procNo, const TPSValue& at) {
  const TPSParametersDecl& decl = DeclOf(c_, procNo);
  // Marked before the arguments are parsed, so a procedure counts as used even when its call turns
  // out to be wrong.
  if (auto* internal = dynamic_cast<TPSInternalProcedure*>(c_.Procedures()[procNo].get())) internal->Used = true;
  auto call = std::make_unique<TPSValueProcNo>();
  call->CopyPosition(at);
  call->ProcNo = static_cast<std::uint32_t>(procNo);
  call->ResultType = decl.Result;
  if (!ParseArguments(decl, *call, at)) return nullptr;
  return call;
}

// A call through a procedural value: `value` holds the procedure number.
std::unique_ptr<TPSValue> TPSCodeGen::ParseValueCall(std::unique_ptr<TPSValue> value) {
  // A value without a type fails the cast too and ends in the same type mismatch.
  auto* type = dynamic_cast<TPSProceduralType*>(GetTypeOf(c_, value.get()));
  if (!type) {
    c_.AddError(ecTypeMismatch).SetPosition(value->Pos, value->Row, value->Col);
    return nullptr;
  }
  auto call = std::make_unique<TPSValueProcVal>();
  call->CopyPosition(*value);
  call->ResultType = type->Signature.Result;
  // The position is copied out first because value is moved into the call before ParseArguments
  // needs a place for its errors.
  TPSValue at;
  at.CopyPosition(*value);
  call->ProcNo = std::move(value);
  if (!ParseArguments(type->Signature, *call, at)) return nullptr;
  return call;
}

// arguments -> actuals ; matched to the parameters of `decl`
bool TPSCodeGen::ParseArguments(const TPSParametersDecl& decl, TPSValueProc& call, const TPSValue& at) {
  std::vector<std::unique_ptr<TPSValue>> actuals;
  actuals.reserve(decl.ParamCount());
  // Matching starts only when the whole list has parsed, so a syntax error is not followed by a
  // complaint about the number of parameters.
  return ParseActuals(actuals) && MatchArguments(decl, call, at, actuals);
}

// actuals -> [ "(" [expression {"," expression}] ")" ]
bool TPSCodeGen::ParseActuals(std::vector<std::unique_ptr<TPSValue>>& actuals) {
  // Without an opening parenthesis nothing is consumed and the list stays empty, so "Foo" and
  // "Foo()" give the same result.
  if (p_.TokenKind() == CSTI_OpenRound) {
    // The guard is held until the closing parenthesis, so in f(g(h(1))) three are alive at once.
    // When it refuses, parsing stops here instead of recursing further.
    NestingGuard guard(c_);
    if (!guard) return false;
    p_.NextToken();
    if (p_.TokenKind() != CSTI_CloseRound) {
      for (;;) {
        auto actual = ParseExpression();
        if (!actual) return false;
        actuals.push_back(std::move(actual));
        if (p_.TokenKind() != CSTI_Comma) break;
        p_.NextToken();
      }
    }
    if (!c_.Expect(CSTI_CloseRound, ecCloseRoundExpected)) return false;
  }
  return true;
}

bool TPSCodeGen::MatchArguments(const TPSParametersDecl& decl, TPSValueProc& call, const TPSValue& at,
                                std::vector<std::unique_ptr<TPSValue>>& actuals) {
  call.Parameters.Items.reserve(decl.ParamCount());
  // The count must be exact. The error points at the call, since a missing argument has no
  // position of its own.
  if (actuals.size() != decl.ParamCount()) {
    c_.AddError(ecInvalidNumberOfParameters).SetPosition(at.Pos, at.Row, at.Col);
    return false;
  }

  for (size_t i = 0; i < actuals.size(); ++i) {
    const TPSParameterDecl& formal = decl.GetParam(i);
    TPSValue* actual = actuals[i].get();
    TPSType* declared = formal.ParamType;
    TPSType* actualType = GetTypeOf(c_, actual);
    auto mismatch = [&]() {
      c_.AddError(ecTypeMismatch).SetPosition(actual->Pos, actual->Row, actual->Col);
      return false;
    };
    auto param = std::make_unique<TPSParameter>();
    // Every mode other than pmIn goes by reference. WriteArguments reads this flag to choose
    // between a pointer and a copy.
    param->ParamMode = formal.Mode != pmIn;
    if (param->ParamMode) {
      // A reference needs a variable to point at, so an expression such as x + 1 is refused here
      // whatever its type.
      if (!As<TPSValueVar>(actual)) {
        c_.AddError(ecVariableExpected).SetPosition(actual->Pos, actual->Row, actual->Col);
        return false;
      }
      if (!declared) {
        if (!UntypedAccepts(c_, call, actualType)) return mismatch();
        // An untyped parameter takes on the type of the variable given, so the code written later
        // always has a concrete type to work with.
        param->ExpectedType = actualType;
      } else if (IsOpenArray(declared) && IsArray(actualType)) {
        // Given by reference, the routine works on the array itself: it
        // must be a dynamic array of the same elements.
        if (actualType->BaseType != btArray || !SameLayout(static_cast<TPSArrayType*>(declared)->ElementType,
                                                           static_cast<TPSArrayType*>(actualType)->ElementType))
          return mismatch();
        param->ExpectedType = actualType;
      } else if (SameType(declared, actualType) || SameLayout(declared, actualType)) {
        // Nothing is converted through a reference, so AssignCompatible, which is enough for a
        // value parameter, is not asked here: the types must be the same or laid out alike.
        param->ExpectedType = declared;
      } else {
        return mismatch();
      }
    } else {
      param->ExpectedType = declared ? declared : actualType;
      // Array constructors, nil and procedure pointers take their meaning from the parameter's
      // type, so the compatibility test below is skipped for them.
      bool constructor = As<TPSValueArray>(actual) != nullptr;
      bool special = As<TPSValueNil>(actual) || As<TPSValueProcPtr>(actual);
      if (!param->ExpectedType && !special) return mismatch();
      if (declared && !constructor && !special && !AssignCompatible(declared, actualType)) return mismatch();
      if (PointerInvolved(declared, actualType)) return mismatch();
      // With neither a declared type nor one of its own, nil or a procedure pointer leaves
      // ExpectedType null, and WriteArguments would dereference it.
      if (!declared && !actualType && special) return mismatch();
    }
    // Only ownership moves, leaving a null entry in actuals. On an error some entries have moved
    // and some have not, so after a failure neither the list nor the call is usable.
    param->Val = std::move(actuals[i]);
    call.Parameters.Items.push_back(std::move(param));
  }
  return true;
}

// -------------------------------------------------- Low, High and Length

namespace {

// The names are compared in upper case, so callers must pass them that way.
bool IsBoundName(const std::string& name) { return name == "LOW" || name == "HIGH" || name == "LENGTH"; }

// What the routine takes: `named` for a type written as the argument.
bool BoundAccepts(const std::string& name, const TPSType* t, bool named) {
  if (!t) return false;
  const TPSBaseType b = t->BaseType;
  const bool isChar = b == btChar || b == btWideChar;
  if (name == "LENGTH") {
    // A type name has no value to measure, so only a static array, whose length belongs to the
    // type, is allowed. Length(S) works for a string variable but not for the type's name.
    if (named) return b == btStaticArray;
    return b == btString || b == btWideString || b == btPChar || isChar || b == btArray || b == btStaticArray ||
           b == btVariant;
  }
  const bool ordinal = IsIntegerType(b) || isChar || b == btEnum;
  if (named) return ordinal || b == btStaticArray;
  return ordinal || b == btStaticArray || b == btArray || b == btString || b == btWideString || b == btPChar;
}

// The bound when the type alone decides it.
std::optional<std::int64_t> FoldedBound(const std::string& name, const TPSType* t) {
  // Only LOW and LENGTH are told apart by name; the rest counts as HIGH. The enum and integer
  // cases do not look for LENGTH because BoundAccepts has already refused it for them, so that
  // check must come first.
  const bool low = name == "LOW";
  switch (t->BaseType) {
  case btStaticArray: {
    auto* a = static_cast<const TPSStaticArrayType*>(t);
    if (name == "LENGTH") return a->Length;
    // For an array with StartOffset 5 and Length 3 this gives Low 5 and High 5 + 3 - 1 = 7. The
    // offset is widened to 64 bits before the sum, so a high start cannot overflow.
    return low ? std::int64_t{a->StartOffset} : std::int64_t{a->StartOffset} + a->Length - 1;
  }
  case btChar:
  case btWideChar:
    if (name == "LENGTH") return 1;  // a one-character string
    return low ? 0 : t->BaseType == btChar ? 0xFF : 0xFFFF;
  case btEnum: return low ? 0 : std::int64_t{static_cast<const TPSEnumType*>(t)->HighValue};
  case btU8: return low ? 0 : 0xFF;
  case btS8: return low ? -0x80 : 0x7F;
  case btU16: return low ? 0 : 0xFFFF;
  case btS16: return low ? -0x8000 : 0x7FFF;
  case btU32: return low ? 0 : 0xFFFFFFFF;
  // Written as a subtraction because 0x80000000 does not fit a 32-bit int and would be an unsigned
  // literal.
  case btS32: return low ? -0x7FFFFFFF - 1 : 0x7FFFFFFF;
  case btS64: return low ? INT64_MIN : INT64_MAX;
  default: return std::nullopt;
  }
}

}  // namespace

bool TPSCodeGen::IsBoundRoutine(int procNo, const std::string& name) const {
  // The name alone is not enough: a script may declare its own function called High. That one is
  // internal, fails the cast below and is compiled as an ordinary call.
  if (!IsBoundName(name)) return false;
  auto* external = dynamic_cast<TPSExternalProcedure*>(c_.Procedures()[procNo].get());
  if (!external || !external->RegProc || external->RegProc->Name != name) return false;
  const TPSParametersDecl& decl = external->RegProc->Decl;
  return decl.ParamCount() == 1 && decl.GetParam(0).ParamType == nullptr;
}

// bound -> (LOW | HIGH | LENGTH) "(" (type-name | expression) ")"
// A static array, an ordinal or a character decides the bound by its type
// alone: the value is a constant of the routine's result type and the
// argument is not evaluated. Strings, dynamic arrays and variants are
// measured when run.
std::unique_ptr<TPSValue> TPSCodeGen::ParseBound(int procNo, const std::string& name, const TPSValue& at) {
  const TPSParametersDecl& decl = DeclOf(c_, procNo);
  std::vector<std::unique_ptr<TPSValue>> actuals;
  typeNameAllowed_ = true;
  const bool parsed = ParseActuals(actuals);
  // Cleared before the result is looked at, so a failed parse does not leave type names allowed in
  // later expressions.
  typeNameAllowed_ = false;
  if (!parsed) return nullptr;
  // Any other number of arguments falls through to MatchArguments, which reports it.
  if (actuals.size() == 1) {
    TPSValue* arg = actuals[0].get();
    auto* named = As<TPSValueTypeName>(arg);
    TPSType* type = named ? named->Named : GetTypeOf(c_, arg);
    if (!BoundAccepts(name, type, named != nullptr)) {
      c_.AddError(ecTypeMismatch).SetPosition(arg->Pos, arg->Row, arg->Col);
      return nullptr;
    }
    if (std::optional<std::int64_t> bound = FoldedBound(name, type)) {
      auto constant = std::make_unique<TPSValueData>();
      constant->CopyPosition(at);
      constant->Data = MakeZeroValue(decl.Result);
      constant->Data.Int = *bound;
      // A plain pointer to the node just made, which the caller owns; it is good only while that
      // node lives.
      foldedBound_ = constant.get();
      return constant;
    }
  }
  auto call = std::make_unique<TPSValueProcNo>();
  call->CopyPosition(at);
  call->ProcNo = static_cast<std::uint32_t>(procNo);
  call->ResultType = decl.Result;
  if (!MatchArguments(decl, *call, at, actuals)) return nullptr;
  return call;
}

// The arguments from the last to the first, so the first is nearest the
// top: a var parameter as a pointer to its variable, any other as a copy.
// The temporaries that hold them go into `temps`, to be released after the
// call.
bool TPSCodeGen::WriteArguments(TPSValueProc& call, std::vector<std::unique_ptr<TPSValue>>& temps) {
  std::string& code = proc_->Data;
  auto& items = call.Parameters.Items;
  temps.reserve(items.size());
  // The test comes before the decrement, so the unsigned index never wraps: three items give 2, 1,
  // 0, and an empty list gives no round.
  for (size_t k = items.size(); k-- > 0;) {
    TPSParameter& param = *items[k];
    if (param.ParamMode) {
      // The pointer's temporary is made before Prepare can make one of its own. That one ends with
      // this round while the pointer stays in temps, so it must lie above the pointer.
      auto pointer = NewTemp(c_.FindBaseType(btPointer));
      Prepared actual;
      if (!Prepare(param.Val.get(), param.ExpectedType, actual)) return false;
      qcode::AppendOp(code, Op::SetPointer);
      if (!WriteOperand(pointer.get(), false) || !WriteOperand(actual.value, false)) return false;
      temps.push_back(std::move(pointer));
    } else {
      TPSType* type = param.ExpectedType;
      // A PChar parameter is passed in a String temporary.
      if (type->BaseType == btPChar) type = c_.FindBaseType(btString);
      auto temp = NewTemp(type);
      if (!WriteInto(DestOf(temp.get()), param.Val.get())) return false;
      temps.push_back(std::move(temp));
    }
  }
  return true;
}

// Without dest the call stands as a statement and its result is dropped. For f(a, b) the stack is
// built as result temporary if needed, procedure value if any, b, a, pushed result; after the call
// it must be taken down in exactly the reverse order.
bool TPSCodeGen::WriteCall(TPSValueProc* call, const Dest* dest) {
  std::string& code = proc_->Data;
  if (dest && !call->ResultType) {
    c_.AddError(ecNoResult).SetPosition(call->Pos, call->Row, call->Col);
    return false;
  }
  // The result slot: the destination itself when it has the result's type.
  std::unique_ptr<TPSValueAllocatedStackVar> resultTemp;
  const TPSValue* result = nullptr;
  if (call->ResultType) {
    // When an Integer function fills a Double, the types differ: the call writes an Integer
    // temporary and the Assign at the end converts it.
    if (dest && SameType(dest->type, call->ResultType)) {
      result = dest->written;
    } else {
      resultTemp = NewTemp(call->ResultType);
      result = resultTemp.get();
    }
  }
  Prepared procValue;
  auto* byValue = As<TPSValueProcVal>(call);
  // Prepared before the arguments, so a temporary it needs lies below them and does not come
  // between them and the call.
  if (byValue && !Prepare(byValue->ProcNo.get(), GetTypeOf(c_, byValue->ProcNo.get()), procValue)) return false;

  std::vector<std::unique_ptr<TPSValue>> temps;
  if (!WriteArguments(*call, temps)) return false;
  if (result) {
    qcode::AppendOp(code, Op::PushVar);
    if (!WriteOperand(result, false)) return false;
  }
  if (byValue) {
    qcode::AppendOp(code, Op::CallVar);
    if (!WriteOperand(procValue.value, true)) return false;
  } else {
    qcode::AppendOp(code, Op::Call);
    qcode::AppendLong(code, static_cast<TPSValueProcNo*>(call)->ProcNo);
  }
  // Takes off only the pushed result. The loop after it empties temps from the back, because a
  // vector's own destruction does not promise last-in, first-out order.
  if (result) qcode::AppendOp(code, Op::Pop);
  while (!temps.empty()) temps.pop_back();
  // Made before the arguments, so released after them.
  procValue.temp.reset();
  if (resultTemp) {
    if (dest) {
      // The copy has to be written while the temporary still exists, so it precedes the reset.
      qcode::AppendOp(code, Op::Assign);
      if (!WriteOperand(dest->written, false) || !WriteOperand(resultTemp.get(), true)) return false;
    }
    resultTemp.reset();
  }
  return true;
}
