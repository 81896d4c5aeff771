#pragma once
// The code generator of one routine body: expressions (this file's .cpp),
// calls (calls.cpp) and statements (statements.cpp), written straight into
// the code buffer of the procedure being compiled.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/values.h"

class TPSCodeGen {
 public:
  TPSCodeGen(TPSPascalCompiler& compiler, TPSBlockInfo& block);

  // ---------------------------------------------------------- statements
  // Compiles the statements of a block of `kind` from the current token up
  // to the token that ends it (left current).
  bool CompileBlock(TPSBlockKind kind);
  // body -> BEGIN statements END ; the `end` is left current.
  bool CompileBody(TPSBlockKind kind);
  // When statement positions are recorded: the code written from here on
  // belongs to the script text at (row, col), until the next mark.
  void MarkPosition(std::uint32_t row, std::uint32_t col);

  // --------------------------------------------------------- expressions
  // expression -> simple-expression [relop simple-expression]; folded.
  std::unique_ptr<TPSValue> ParseExpression();
  // An identifier and its chain of fields, indexes and call parameters;
  // with `typeNameAllowed`, a type name not followed by "(" is a
  // TPSValueTypeName.
  std::unique_ptr<TPSValue> ParseIdentifierValue(bool typeNameAllowed = false);

  // Where a value is written: the node that is written (a plain variable,
  // a temporary, or a variable with one sub-item), the node as the script
  // named it (for alias checks), and its type.
  struct Dest {
    const TPSValue* written;
    const TPSValue* original;
    TPSType* type;
  };
  // Emits code so that `dest` holds `value`.
  bool WriteInto(const Dest& dest, TPSValue* value);
  // The destination form of a temporary or variable node.
  Dest DestOf(const TPSValue* node);

  // A prepared operand: what is written, and the temporary (if any) that
  // holds it, released when this goes out of scope.
  struct Prepared {
    const TPSValue* value = nullptr;
    std::unique_ptr<TPSValue> temp;
    Prepared() = default;
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
  };
  bool Prepare(TPSValue* value, TPSType* expected, Prepared& out);
  bool PrepareProcPtr(TPSValueProcPtr& pp, TPSType* expected, Prepared& out);
  bool PrepareComputed(TPSValue* value, Prepared& out);
  bool PrepareChainWalk(TPSValueVar& var, Prepared& out);
  bool WriteOperand(const TPSValue* value, bool dataAllowed);

  std::unique_ptr<TPSValueAllocatedStackVar> NewTemp(TPSType* type);
  TPSInternalProcedure& Proc() { return *proc_; }

  // Assignment compatibility: IsCompatibleType, except that two records must
  // share their layout (field types one for one).
  bool AssignCompatible(TPSType* target, TPSType* source);
  // A ___Pointer on either side: the script cannot make one point anywhere
  // safely (a pointer to a local outlives its slot), so no value goes into
  // or out of one.
  static bool PointerInvolved(const TPSType* target, const TPSType* source);

  // ----------------------------------------------------------------- calls
  // call -> name [ "(" expression {"," expression} ")" ]; current token is
  // the token after the name.
  std::unique_ptr<TPSValue> ParseCall(int procNo, const TPSValue& at);
  // value-call -> procedural-variable [ "(" arguments ")" ]
  std::unique_ptr<TPSValue> ParseValueCall(std::unique_ptr<TPSValue> value);
  // Reads the actual parameters (if any) and matches them to `decl`.
  bool ParseArguments(const TPSParametersDecl& decl, TPSValueProc& call, const TPSValue& at);
  // The two halves: ["(" [expression {"," expression}] ")"], then the match.
  bool ParseActuals(std::vector<std::unique_ptr<TPSValue>>& actuals);
  bool MatchArguments(const TPSParametersDecl& decl, TPSValueProc& call, const TPSValue& at,
                      std::vector<std::unique_ptr<TPSValue>>& actuals);
  // Low, High or Length (`name` upper case): a constant where the
  // argument's type decides, else the call.
  std::unique_ptr<TPSValue> ParseBound(int procNo, const std::string& name, const TPSValue& at);
  // The compiler's own Low, High or Length (untyped argument) under `name`.
  bool IsBoundRoutine(int procNo, const std::string& name) const;
  // Writes the call; `dest` null for a call as a statement.
  bool WriteCall(TPSValueProc* call, const Dest* dest);
  bool WriteArguments(TPSValueProc& call, std::vector<std::unique_ptr<TPSValue>>& temps);
  // A call of a registered routine by its upper-case name; null after an
  // "Unknown identifier" error naming `shownName`.
  std::unique_ptr<TPSValueProcNo> NewCallByName(const std::string& upperName, const std::string& shownName,
                                                const TPSValue& at);

 private:
  // expressions.cpp
  using OperatorOf = std::optional<TPSBinOperator> (*)(TPSPasToken token);
  using Operand = std::unique_ptr<TPSValue> (TPSCodeGen::*)();
  std::unique_ptr<TPSValue> ParseLevel(std::unique_ptr<TPSValue> left, OperatorOf operatorOf, Operand operand);
  std::unique_ptr<TPSValue> ParseRelational();
  std::unique_ptr<TPSValue> ParseAdditive();
  std::unique_ptr<TPSValue> ParseTerm();
  std::unique_ptr<TPSValue> ParseFactor();
  std::unique_ptr<TPSValue> ParseParenthesised();
  std::unique_ptr<TPSValue> ParseRoutineAddress(const TPSValue& at);
  std::unique_ptr<TPSValue> ParseNot(const TPSValue& at);
  std::unique_ptr<TPSValue> ParseIntrinsic(const std::string& name, const TPSValue& at);
  std::unique_ptr<TPSValue> ParseChain(std::unique_ptr<TPSValue> base);
  // Steps of the hot paths, inline in expressions.cpp, which alone uses them.
  inline std::unique_ptr<TPSValueVar> WithFieldVar(const std::string& name);
  inline std::unique_ptr<TPSValueVar> RoutineVar(const std::string& name);
  inline std::unique_ptr<TPSValueVar> GlobalVar(const std::string& name);
  std::unique_ptr<TPSValue> ParseTypeCast(TPSType* type, bool typeNameAllowed, const TPSValue& at);
  bool ParseFieldSelector(TPSValueVar& var, TPSType* type);
  bool ParseIndexSelector(std::unique_ptr<TPSValue>& base, bool& ended);
  std::unique_ptr<TPSValue> ParseStringCharacter(std::unique_ptr<TPSValue> base, TPSType* type,
                                                 std::unique_ptr<TPSValue> index);
  std::unique_ptr<TPSValue> ParseArrayConstructor();
  std::unique_ptr<TPSValue> MakeBinary(std::uint8_t op, std::unique_ptr<TPSValue> left, std::unique_ptr<TPSValue> right,
                                       const TPSValue& at);
  std::unique_ptr<TPSValue> MakeUnary(std::uint8_t op, std::unique_ptr<TPSValue> operand, TPSType* type,
                                      const TPSValue& at);
  TPSType* BinaryResultType(std::uint8_t op, TPSValue* left, TPSValue* right);
  void WarnConstantBoolean(std::uint8_t op, TPSValue* left, TPSValue* right, const TPSValue& at);
  bool WriteArrayConstructor(TPSValueArray* array, TPSType* expected, Prepared& out);
  bool WriteOperation(const Dest& dest, TPSValue* value);
  bool WriteViaTemp(const Dest& dest, TPSValue* value, TPSType* type, bool castThroughTemp);
  inline bool IsDestination(const Dest& dest, const TPSValue* v) const;
  inline bool WriteUnary(const Dest& dest, TPSUnValueOp& un, TPSType* type);
  bool WritesInPlace(const Dest& dest, const TPSBinValueOp& bin) const;
  inline bool WriteArithmetic(const Dest& dest, TPSBinValueOp& top, TPSType* topType);
  inline bool WriteComparison(const Dest& dest, TPSBinValueOp& top);
  std::uint32_t AddressOf(const TPSValue* var);
  enum class VarClass { Own, Global, Reference };
  VarClass ClassOf(const TPSValueVar& v) const;
  bool MayAlias(const TPSValue* dest, const TPSValue* tree, bool leftWritten) const;
  bool CallsScript(const TPSValue* tree) const;

  // statements.cpp
  bool CompileStatement(TPSBlockKind kind, bool& wasLabel);
  bool CompileIdentifierStatement(bool& wasLabel);
  bool CompileBreakContinue(bool isBreak);
  bool CompileAssignment(std::unique_ptr<TPSValue> target);
  bool CompileIf();
  bool CompileWhile();
  bool CompileRepeat();
  bool CompileFor();
  // What a for-head reads, for the loop that follows it.
  struct ForHead {
    std::unique_ptr<TPSValue> var, from, to;
    TPSType* type = nullptr;    // of the variable
    TPSType* toType = nullptr;  // of the bound
    bool down = false;
  };
  bool ParseForHead(ForHead& head);
  bool CompileForCompare(const ForHead& head, TPSValueAllocatedStackVar& flag, std::uint8_t cmp);
  bool CompileCase();
  std::unique_ptr<TPSValue> ParseCaseLabel(const TPSValueAllocatedStackVar& x, const TPSValue& at);
  std::unique_ptr<TPSValue> ParseCaseLabels(const TPSValueAllocatedStackVar& x);
  bool CompileCaseArm(const TPSValueAllocatedStackVar& x, TPSValueAllocatedStackVar& flag, std::uint32_t row,
                      std::uint32_t col, std::vector<std::size_t>& ends);
  bool CompileCaseArms(const TPSValueAllocatedStackVar& x, TPSValueAllocatedStackVar& flag, std::uint32_t row,
                       std::uint32_t col, std::vector<std::size_t>& ends);
  bool CompileWith();
  bool CompileTry();
  bool CompileGoto();
  bool CompileCondition(TPSValueAllocatedStackVar& flag);
  bool CheckJumps(std::size_t start, std::size_t end);
  bool CompileLoopBody(TPSBlockKind kind, std::vector<std::size_t>& breaks, std::vector<std::size_t>& continues);
  void PatchAll(const std::vector<std::size_t>& jumps, std::size_t target);

  TPSPascalCompiler& c_;
  TPSPascalParser& p_;
  TPSBlockInfo& block_;
  TPSInternalProcedure* proc_;
  bool hasResult_;

  // What a jump out of the innermost loop must undo, innermost last.
  enum class Frame { Try, Handler, With, Case };
  std::vector<Frame> frames_;
  std::vector<std::size_t>* breaks_ = nullptr;
  std::vector<std::size_t>* continues_ = nullptr;

  // The records of the enclosing `with` items, innermost last.
  struct WithItem {
    TPSRecordType* type;
    std::uint32_t pointer;  // local index of its pointer temporary
  };
  std::vector<WithItem> withs_;

  // Code ranges of loops, case, with and try sections, which no goto may
  // cross; kept only when the routine has labels.
  std::vector<std::pair<std::size_t, std::size_t>> ranges_;

  // Released temporaries' local-variable records, for reuse. Declared
  // before anything that holds temporaries, so it outlives them.
  std::vector<std::unique_ptr<TPSProcVar>> spareRecords_;

  // A kind-4 block that met an empty statement took its `;` already.
  bool separatorTaken_ = false;
  // The next factor may be a type name (the argument of Low, High, Length).
  bool typeNameAllowed_ = false;
  // The constant the last folded Low, High or Length became, so that such a
  // call written as a statement is known for the no-op it is.
  const TPSValue* foldedBound_ = nullptr;
};

// Appends a constant as code and the image write it: the export index of its
// type, then its data by base type.
void AppendConstant(TPSPascalCompiler& compiler, std::string& out, const ConstValue& value);

// Same type for writing purposes: the same object, or the same simple kind.
bool SameType(const TPSType* a, const TPSType* b);
