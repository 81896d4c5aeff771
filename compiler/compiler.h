#pragma once
// TPSPascalCompiler: one compilation of one script text into an output image
// or a list of messages. Every compilation owns its lists, which live from
// the start of CompileText to its end. Nothing else is shared between
// compilations but the per-thread memo of parsed header texts (headerform.h),
// which depends on the texts alone.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compiler/constvalue.h"
#include "compiler/headerform.h"
#include "compiler/messages.h"
#include "compiler/nameindex.h"
#include "compiler/recordpool.h"
#include "compiler/tokenizer.h"
#include "compiler/types.h"

// Misuse of the registration interface, or a registration that failed.
class EPSCompilerException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Recursive parse routines (type denotations, constant expressions,
// expressions, statements) enter one NestingGuard per level of source
// nesting: a parenthesis, a unary operator, a nested statement. Entering one
// level past kMaxNesting records a single error at the current token, and
// the routine must then return failure at once.
inline constexpr int kMaxNesting = 256;

class NestingGuard {
 public:
  explicit NestingGuard(TPSPascalCompiler& compiler);
  ~NestingGuard();
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  // False when the limit is exceeded (the error is already recorded).
  explicit operator bool() const { return ok_; }

 private:
  TPSPascalCompiler& compiler_;
  bool ok_;
};

struct HeaderType;

class TPSPascalCompiler {
 public:
  using UsesHandler = std::function<bool(TPSPascalCompiler&, const std::string& unitName)>;
  // kind 0 global, 1 parameter, 2 local; index within that kind; the
  // procedure index for locals (-1 otherwise); the token position.
  using UseVariableHandler = std::function<void(TPSPascalCompiler&, int kind, int index, int procNo, std::uint32_t pos,
                                                const std::string& text)>;
  // An `external 'text'` routine: returns the registered routine or null.
  using ExternalProcHandler = std::function<TPSRegProc*(TPSPascalCompiler&, const TPSParametersDecl& decl,
                                                        const std::string& orgName, const std::string& importText)>;
  using ExportCheckHandler =
      std::function<bool(TPSPascalCompiler&, TPSInternalProcedure&, const std::string& exportDecl)>;
  using Hook = std::function<bool(TPSPascalCompiler&)>;

  TPSPascalCompiler();
  ~TPSPascalCompiler();
  TPSPascalCompiler(const TPSPascalCompiler&) = delete;
  TPSPascalCompiler& operator=(const TPSPascalCompiler&) = delete;

  // ------------------------------------------------------------- the driver

  // Compiles one script text; true when an image was produced. Messages
  // and the output survive until the next compilation.
  bool CompileText(std::string_view text);
  // False when there is no output; else copies the image.
  bool ReadOutput(std::string& out) const;
  const std::string& DebugOutput() const { return debugOutput_; }
  // What a run needs beside the image, by procedure number of the image:
  // names as written (empty for the main procedure and registered routines)
  // with the statement marks, and the global variables' names. Filled by a
  // successful compilation with RecordStatements set; kept like the output.
  struct ProcDebugData {
    std::string Name;
    std::vector<TPSStatementMark> Statements;
    std::vector<std::string> Params;  // as written, in declaration order
    std::vector<std::string> Locals;  // as written: the first frame slots
  };
  // What a debugger shows of a type of the image (by type number).
  struct TypeDebugData {
    std::string Name;                  // as written; empty for anonymous types
    std::vector<std::string> Members;  // an enumeration's members, or a set's element members
    std::vector<std::string> Fields;   // a record's field names
    bool SetOfChar = false;            // a set whose members are characters
  };
  struct DebugData {
    std::vector<ProcDebugData> Procs;
    std::vector<std::string> VarNames;
    std::vector<TypeDebugData> Types;
    int MainProcNo = -1;
  };
  const DebugData& Debug() const { return debugData_; }

  // Hooks and settings. The host sets only OnUses.
  UsesHandler OnUses;
  UseVariableHandler OnUseVariable;
  ExternalProcHandler OnExternalProc;
  ExportCheckHandler OnExportCheck;
  Hook OnBeforeOutput;
  Hook OnBeforeCleanup;
  bool AllowUnit = false;     // a leading `unit Name;` is accepted
  bool AllowNoBegin = false;  // a top-level `end.` ends the script
  bool AllowNoEnd = false;    // end of text at the top level ends it
  bool BooleanShortCircuit = false;
  // Keep where every statement starts (DebugData), for a run that reports
  // run-time errors at the script's row and column.
  bool RecordStatements = false;

  // --------------------------------------------------------------- messages

  // Each makes a message at the current token of the main parser, appends it
  // and returns it so that the caller may move its position. After a lexical
  // error nothing more is appended: the returned message is then a scratch
  // object outside the list, so callers never need to test it.
  TPSPascalCompilerMessage& AddError(TPSPascalCompilerErrorType code, const std::string& param = {});
  TPSPascalCompilerMessage& AddWarning(TPSPascalCompilerWarningType code, const std::string& param = {});
  TPSPascalCompilerMessage& AddHint(TPSPascalCompilerHintType code, const std::string& param = {});
  // The main parser's current token must be `token`: true after stepping
  // past it, else false with `error` recorded at it.
  bool Expect(TPSPasToken token, TPSPascalCompilerErrorType error) {
    if (parser_.TokenKind() != token) {
      AddError(error);
      return false;
    }
    parser_.NextToken();
    return true;
  }
  std::size_t MessageCount() const { return messages_.size(); }
  // Null for an index out of range.
  const TPSPascalCompilerMessage* MessageAt(std::size_t index) const;
  bool ParserHadError() const { return parserHadError_; }
  // True when an error message is in the list.
  bool HasErrors() const;

  // ------------------------------------------------------ parser and state

  TPSPascalParser& Parser() { return parser_; }
  bool IsCompiling() const { return compiling_; }
  bool IsUnit() const { return isUnit_; }
  TPSBlockInfo& GlobalBlock() { return *globalBlock_; }
  TPSInternalProcedure& MainProc() { return *mainProc_; }
  int MainProcNo() const { return mainProcNo_; }
  TPSType* BooleanType() const { return booleanType_; }
  int NestingDepth() const { return nesting_; }

  // Nesting counters of the statement compiler (see the block compiler).
  int WithCount = -1;
  int TryCount = 0;
  int HandlerCount = 0;

  // ------------------------------------------------------------------ lists

  const std::vector<std::unique_ptr<TPSType>>& Types() const { return types_; }
  const RecordPool<TPSRegProc>& RegProcs() const { return regProcs_; }
  const std::vector<std::unique_ptr<TPSProcedure>>& Procedures() const { return procs_; }
  const std::vector<std::unique_ptr<TPSVar>>& Vars() const { return vars_; }
  const std::vector<std::unique_ptr<TPSConstant>>& Constants() const { return constants_; }
  const std::vector<std::unique_ptr<TPSInterface>>& Interfaces() const { return interfaces_; }
  const std::vector<std::unique_ptr<TPSCompileTimeClass>>& Classes() const { return classes_; }
  const std::vector<std::unique_ptr<TPSAttributeType>>& AttributeTypes() const { return attributeTypes_; }
  std::int32_t ExportIndexCounter() const { return exportIndexCounter_; }

  // Appending goes through these so that the lookup indexes stay right.
  // A named type must have its name set before it is appended.
  TPSType* AppendType(std::unique_ptr<TPSType> type);
  TPSRegProc* AppendRegProc(TPSRegProc&& proc);
  void RenameRegProc(TPSRegProc& proc, std::string_view newName);
  int AppendProcedure(std::unique_ptr<TPSProcedure> proc);  // returns its index
  TPSVar* AppendVar(std::unique_ptr<TPSVar> var);
  TPSConstant* AppendConstant(std::unique_ptr<TPSConstant> constant);

  // ---------------------------------------------------------------- lookups
  // Each lookup gives what a scan of its list from the last entry would
  // give, but through an index, so no lookup grows with the script.

  // The latest type of this name with links resolved; null outside a
  // compilation or when absent.
  TPSType* FindType(std::string_view name) const;
  // The same for a name already in upper case (a parser's TokenText).
  TPSType* FindUpperType(std::string_view upperName) const;
  // The earliest type of this (upper-case) name, links not resolved.
  TPSType* FindTypeFromFirst(std::string_view upperName) const;
  // The first plain TPSType of this code, marked used; made when absent
  // (a composite code is made as its own record class, unnamed).
  TPSType* FindBaseType(TPSBaseType code);
  // Creates a type of the record class that fits `code`, named, appended.
  // Only during a compilation (else EPSCompilerException).
  TPSType* AddType(std::string_view name, TPSBaseType code);
  TPSType* FindOrDeclareType(std::string_view name, std::string_view declaration);
  // Resolves links; marks dependents first, then gives the type the next
  // export index. Returns the resolved type (null for null).
  TPSType* MarkUsed(TPSType* type);

  // The procedure-list index of this (upper-case) name; a registered
  // routine is entered into the procedure list on its first reference.
  // -1 when absent.
  int FindProc(std::string_view upperName);
  // The first script procedure of this upper-case name, or -1.
  int FindInternalProc(std::string_view upperName) const;
  TPSRegProc* FindRegProc(std::string_view upperName) const;
  // Index of the latest global variable of this upper-case name, or -1.
  int FindVar(std::string_view upperName) const;
  // The latest constant of this upper-case name, or null.
  TPSConstant* FindConstant(std::string_view upperName) const;
  TPSInterface* FindInterface(std::string_view upperName) const;
  TPSAttributeType* FindAttributeType(std::string_view upperName) const;
  // True for "RESULT" or a name in one of the kinds (TPSDuplicateKind bits).
  bool CheckDuplicate(std::string_view upperName, unsigned kinds) const;

  // ------------------------------------------------- declaration sections

  // type-denotation -> identifier | enum | array | record | set | procedural
  // `name` as written; empty for anonymous types. Errors are recorded only
  // when `parser` is the main parser, except the array-bound and set errors.
  TPSType* ReadType(const std::string& name, TPSPascalParser& parser);
  // Reads a constant expression from the current token of `parser`; stops
  // before the first token that cannot continue it (the caller checks for
  // its stop token). False after recording an error.
  bool ReadConstantExpression(TPSPascalParser& parser, ConstValue& out);
  bool ProcessTypeSection();
  // `proc` null for the global section.
  bool ProcessVarSection(TPSInternalProcedure* proc);
  bool ProcessConstSection();
  bool ProcessLabelSection(TPSInternalProcedure& proc);
  bool ProcessUses();
  // Attributes before a declaration (`[Name(values), ...]`); an empty set
  // when there are none, null after an error.
  std::unique_ptr<TPSAttributes> ReadAttributes();

  // --------------------------------------------------------- registration
  // Only during a compilation (in practice from inside OnUses); failures
  // raise EPSCompilerException.

  TPSRegProc* RegisterFunction(std::string_view header);
  TPSRegProc* RegisterHostFunction(std::string_view declaration);
  // The same as RegisterHostFunction(form.text), from a form parsed beforehand.
  TPSRegProc* RegisterHostForm(const HeaderFormData& form);
  TPSRegProc* AddFunction(std::string_view declaration);
  TPSConstant* RegisterConstant(std::string_view name, std::string_view typeName);
  TPSType* RegisterTypeText(std::string_view name, std::string_view declaration);
  TPSType* RegisterTypeAlias(std::string_view name, std::string_view typeName);
  TPSInterface* RegisterInterface(TPSInterface* parent, const std::array<std::uint8_t, 16>& guid,
                                  std::string_view name);
  TPSInterface* LookupInterface(std::string_view name) const;

  // ---------------------------------------------------- code generation
  // Implemented with the code generator.
  bool ProcessFunction(bool alwaysForward, std::unique_ptr<TPSAttributes> attributes);
  bool ProcessMainBlock();
  bool ResolveLabels(TPSInternalProcedure& proc);
  bool WriteOutput();

 private:
  friend class NestingGuard;

  void Reset(std::string_view text);
  void BeginLists();
  void Cleanup();
  bool CompileSections();
  // Where CompileSections stands: the order of the values is the order of
  // a script's parts.
  enum class SectionPlace : std::uint8_t {
    Start,
    AfterProgram,
    AfterUnit,
    Declarations,
    AfterInterface,
    InInterface,
    AfterImplementation,
  };
  // What one part did: read it, failed (error recorded), or not a part that
  // may stand here.
  enum class SectionStep : std::uint8_t { Read, Failed, NotHere };
  bool ReadNameHeading();
  SectionStep ReadHeadingPart(SectionPlace& place);
  SectionStep ReadDeclaration(SectionPlace& place);
  bool ReadRoutineDeclaration(SectionPlace& place);
  // The parts of WriteOutput.
  void WriteDebugNames();
  void KeepDebugData();
  void KeepTypeDebugData(const std::vector<TPSType*>& used);
  std::vector<TPSType*> NumberUsedTypes(TPSType*& pointerType);
  void WriteProcEntry(std::string& out, TPSProcedure& proc);
  void WriteVarEntries(std::string& out, TPSType* pointerType);
  void WriteCode(std::string& out, const std::vector<size_t>& entries);
  bool FailTypeNumbering();
  bool CheckAfterParsing();
  void DefinePredefinedTypes();
  void DefineBuiltIns();
  void DefineStringBuiltIns();
  void DefineMathBuiltIns();
  void DefineVariantBuiltIns();
  void DefineExceptionBuiltIns();
  void DefineInterfaceBuiltIns();
  bool CallUses(const std::string& upperName);
  void OnLexError(TPSParserErrorKind kind);
  TPSPascalCompilerMessage& Append(std::unique_ptr<TPSPascalCompilerMessage> message);
  void CheckCompiling() const;
  bool RecordsErrors(const TPSPascalParser& parser) const { return &parser == &parser_; }
  // The header grammar shared by RegisterFunction and AddFunction, read into
  // `proc`. False on failure; `orgName` then holds the routine's name if one
  // was read.
  bool ParseHeader(std::string_view text, bool openArrays, bool requireSemicolon, TPSRegProc& proc,
                   std::string& orgName);
  TPSType* OpenArrayType(TPSType* element, bool arrayOfConst);
  // The forms of ReadType, one per rule; each starts at the form's first
  // token and records errors as ReadType does.
  TPSType* TypeError(const TPSPascalParser& parser, TPSPascalCompilerErrorType code, const std::string& param = {});
  bool ExpectIn(TPSPascalParser& parser, TPSPasToken token, TPSPascalCompilerErrorType error);
  TPSType* ReadTypeReference(const std::string& name, TPSPascalParser& parser);
  TPSType* ReadEnumType(const std::string& name, TPSPascalParser& parser);
  TPSType* ReadArrayType(const std::string& name, TPSPascalParser& parser);
  bool ReadArrayRange(TPSPascalParser& parser, std::int64_t& low, std::int64_t& length);
  bool ReadArrayBound(TPSPascalParser& parser, std::int64_t& out);
  TPSType* ReadTypeIdent(TPSPascalParser& parser);
  TPSType* ReadProceduralType(const std::string& name, TPSPascalParser& parser);
  TPSType* ReadRecordType(const std::string& name, TPSPascalParser& parser);
  TPSType* ReadSetType(const std::string& name, TPSPascalParser& parser);
  TPSType* ResolveHeaderType(HeaderType::Kind kind, std::string_view upperName);
  // Fills `proc` from a parsed header form (HeaderForm or HeaderFormData).
  template <class Form>
  bool FillFromForm(const Form& form, TPSRegProc& proc);

  TPSPascalParser parser_;
  std::vector<std::unique_ptr<TPSPascalCompilerMessage>> messages_;
  std::unique_ptr<TPSPascalCompilerMessage> scratchMessage_;
  std::string output_;
  std::string debugOutput_;
  DebugData debugData_;

  bool compiling_ = false;
  bool parserHadError_ = false;
  bool isUnit_ = false;
  int nesting_ = 0;
  std::int32_t exportIndexCounter_ = 0;

  std::vector<std::unique_ptr<TPSType>> types_;
  RecordPool<TPSRegProc> regProcs_;
  std::vector<std::unique_ptr<TPSProcedure>> procs_;
  std::vector<std::unique_ptr<TPSVar>> vars_;
  std::vector<std::unique_ptr<TPSConstant>> constants_;
  std::vector<std::unique_ptr<TPSInterface>> interfaces_;
  std::vector<std::unique_ptr<TPSCompileTimeClass>> classes_;
  std::vector<std::unique_ptr<TPSAttributeType>> attributeTypes_;
  std::unique_ptr<TPSBlockInfo> globalBlock_;
  TPSInternalProcedure* mainProc_ = nullptr;
  int mainProcNo_ = -1;
  TPSType* booleanType_ = nullptr;

  // Case-insensitive symbol indexes hold upper-case names.
  NameIndex<TPSType*> typesLatest_;
  NameIndex<TPSType*> typesFirst_;
  NameIndex<TPSRegProc*> regProcIndex_;
  NameIndex<int> procIndex_;          // latest procedure of a name
  NameIndex<int> internalProcIndex_;  // first script procedure of a name
  NameIndex<int> varIndex_;
  NameIndex<TPSConstant*> constIndex_;
  // The first plain type of each base-type code.
  std::array<TPSType*, 256> baseTypeIndex_{};
  // The first dynamic array type of each element type (names with "!" excluded).
  std::unordered_map<const TPSType*, TPSType*> dynArrayByElement_;

 public:
  // ---------------------------------------------------------------------
  // Code generation: members the code generator adds go below this line.
};
