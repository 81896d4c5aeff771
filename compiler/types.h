#pragma once
// The compiler's symbol and type model: types, routine signatures, routines,
// variables, constants, attributes and the block context of code generation.
// Every record is owned by exactly one list of the compiler (or a parent
// record); all other links between records are plain pointers.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/constvalue.h"
#include "compiler/tokenizer.h"

class TPSPascalCompiler;
class TPSValue;

// Base-type codes, written into the output image.
using TPSBaseType = std::uint8_t;
inline constexpr TPSBaseType btU8 = 1;
inline constexpr TPSBaseType btS8 = 2;
inline constexpr TPSBaseType btU16 = 3;
inline constexpr TPSBaseType btS16 = 4;
inline constexpr TPSBaseType btU32 = 5;
inline constexpr TPSBaseType btS32 = 6;
inline constexpr TPSBaseType btSingle = 7;
inline constexpr TPSBaseType btDouble = 8;
inline constexpr TPSBaseType btExtended = 9;
inline constexpr TPSBaseType btString = 10;
inline constexpr TPSBaseType btRecord = 11;
inline constexpr TPSBaseType btArray = 12;
inline constexpr TPSBaseType btPointer = 13;
inline constexpr TPSBaseType btPChar = 14;
inline constexpr TPSBaseType btVariant = 16;
inline constexpr TPSBaseType btS64 = 17;
inline constexpr TPSBaseType btChar = 18;
inline constexpr TPSBaseType btWideString = 19;
inline constexpr TPSBaseType btWideChar = 20;
inline constexpr TPSBaseType btProcPtr = 21;
inline constexpr TPSBaseType btStaticArray = 22;
inline constexpr TPSBaseType btSet = 23;
inline constexpr TPSBaseType btCurrency = 24;
inline constexpr TPSBaseType btClass = 25;
inline constexpr TPSBaseType btInterface = 26;
inline constexpr TPSBaseType btNotificationVariant = 27;
inline constexpr TPSBaseType btType = 130;  // a type as a value (image only)
inline constexpr TPSBaseType btEnum = 129;
inline constexpr TPSBaseType btUndefinedClass = 131;
inline constexpr TPSBaseType btTypeLink = 255;

bool IsIntegerType(TPSBaseType b);        // 1-6, 17
bool IsRealType(TPSBaseType b);           // 7, 8, 9, 24
bool IsIntegerOrRealType(TPSBaseType b);  // 1-9, 17, 24

// h = rotate-left(h, 7) + byte, over the (upper-case) name.
std::uint32_t MakeHash(std::string_view s);

// Name kinds for TPSPascalCompiler::CheckDuplicate (a bit set).
enum TPSDuplicateKind : unsigned {
  dkTypes = 1,
  dkProcedures = 2,
  dkVariables = 4,
  dkConstants = 8,
};

// ---------------------------------------------------------------- attributes

class TPSAttributeType {
 public:
  std::string OrgName;
  std::string Name;  // upper case
  std::uint32_t NameHash = 0;
};

class TPSAttribute {
 public:
  TPSAttributeType* AttribType = nullptr;
  std::vector<ConstValue> Values;
};

class TPSAttributes {
 public:
  std::vector<std::unique_ptr<TPSAttribute>> Items;
  std::size_t Count() const { return Items.size(); }
  // Moves every attribute of `other` to the end of this set.
  void TakeFrom(TPSAttributes& other);
  // Replaces this set by a deep copy of `other`.
  void Assign(const TPSAttributes& other);
};

// --------------------------------------------------------------------- types

class TPSType {
 public:
  TPSType() = default;
  TPSType(const TPSType&) = delete;
  TPSType& operator=(const TPSType&) = delete;
  virtual ~TPSType() = default;

  // Sets OriginalName, the upper-case Name and its hash.
  void SetName(std::string_view originalName);

  std::uint32_t NameHash = 0;
  std::string Name;  // upper case; empty for anonymous types
  TPSBaseType BaseType = 0;
  std::int32_t DeclarePos = -1;  // -1 for registered and built-in types
  std::uint32_t DeclareRow = 0;
  std::uint32_t DeclareCol = 0;
  bool Used = false;
  std::string OriginalName;
  TPSAttributes Attributes;
  std::int32_t ExportIndex = -1;  // set when first marked used
  bool ExportName = false;        // the image carries the name (type code + 128)
};

class TPSRecordFieldTypeDef {
 public:
  void SetFieldOrgName(std::string_view orgName);
  std::string FieldOrgName;
  std::string FieldName;  // upper case
  std::uint32_t FieldNameHash = 0;
  TPSType* FieldType = nullptr;
};

class TPSRecordType : public TPSType {
 public:
  std::vector<std::unique_ptr<TPSRecordFieldTypeDef>> Fields;  // declaration order
  TPSRecordFieldTypeDef& AddField();
  // Index of the field with this upper-case name, or -1.
  int FindField(std::string_view upperName) const;
};

class TPSArrayType : public TPSType {
 public:
  TPSType* ElementType = nullptr;
};

class TPSStaticArrayType : public TPSArrayType {
 public:
  std::int32_t StartOffset = 0;  // low bound
  std::int32_t Length = 0;       // element count
};

class TPSSetType : public TPSType {
 public:
  TPSType* ElementType = nullptr;
  // ceil(members / 8): 256 members for U8 and Char, HighValue + 1 for an enum.
  std::uint32_t ByteSize() const;
};

// Sets hold at most this many members; larger element types are refused.
inline constexpr std::uint32_t kMaxSetMembers = 256;

class TPSEnumType : public TPSType {
 public:
  std::uint32_t HighValue = 0;  // ordinal of the last member
};

// Bytes an enumeration value takes: its highest ordinal decides, 1 up to
// 255, 2 up to 65535, else 4.
std::uint32_t EnumStorageBytes(const TPSEnumType& type);

class TPSTypeLink : public TPSType {
 public:
  TPSType* LinkTarget = nullptr;
};

// ------------------------------------------------------ routine signatures

enum TPSParameterMode : std::uint8_t {
  pmIn = 0,     // value or const
  pmOut = 1,    // out
  pmInOut = 2,  // var
};

class TPSParameterDecl {
 public:
  // Sets OrgName and the upper-case Name.
  void SetOrgName(std::string_view orgName);

  std::string Name;  // upper case
  std::string OrgName;
  TPSParameterMode Mode = pmIn;
  TPSType* ParamType = nullptr;  // none for untyped parameters of built-ins
  std::int32_t DeclarePos = -1;
  std::uint32_t DeclareRow = 0;
  std::uint32_t DeclareCol = 0;
};

class TPSParametersDecl {
 public:
  TPSParametersDecl() = default;
  TPSParametersDecl(const TPSParametersDecl&) = delete;
  TPSParametersDecl& operator=(const TPSParametersDecl&) = delete;
  TPSParametersDecl(TPSParametersDecl&&) = default;
  TPSParametersDecl& operator=(TPSParametersDecl&&) = default;

  TPSParameterDecl& AddParam();
  std::size_t ParamCount() const { return Params.size(); }
  TPSParameterDecl& GetParam(std::size_t i) { return Params[i]; }
  const TPSParameterDecl& GetParam(std::size_t i) const { return Params[i]; }
  // Deep copy: the result and every parameter's fields.
  void Assign(const TPSParametersDecl& other);
  // Same count, same result and, position by position, the same mode and
  // the same type object; names are not compared.
  bool Same(const TPSParametersDecl* other) const;

  // Adding a parameter may move the others.
  std::vector<TPSParameterDecl> Params;
  TPSType* Result = nullptr;  // none for procedures
};

// The export declaration of a signature: the result type's export index
// (or -1), then per parameter " @" (in) or " !" (var, out) and its type's
// export index.
std::string ExportDeclaration(const TPSParametersDecl& decl);

class TPSProceduralType : public TPSType {
 public:
  TPSParametersDecl Signature;
};

// ------------------------------------------------- classes and interfaces
// Scripts cannot declare classes; these records exist so that a host could.

class TPSCompileTimeClass {
 public:
  std::string Name;  // upper case
  TPSCompileTimeClass* Parent = nullptr;
  TPSType* Type = nullptr;
  bool InheritsFrom(const TPSCompileTimeClass* other) const;
};

class TPSInterface {
 public:
  std::string Name;  // upper case
  std::string OrgName;
  std::array<std::uint8_t, 16> Guid{};
  TPSInterface* Parent = nullptr;
  std::uint32_t MethodCount = 0;
  TPSType* Type = nullptr;
  bool InheritsFrom(const TPSInterface* other) const;
};

class TPSClassType : public TPSType {
 public:
  TPSCompileTimeClass* Class = nullptr;
};

class TPSInterfaceType : public TPSType {
 public:
  TPSInterface* Interface = nullptr;
};

// A class known only to the host; it decides compatibility itself.
class TPSUndefinedClass {
 public:
  virtual ~TPSUndefinedClass() = default;
  virtual bool IsCompatibleWith(const TPSUndefinedClass& other) const = 0;
};

class TPSUndefinedClassType : public TPSType {
 public:
  std::unique_ptr<TPSUndefinedClass> ExtClass;
};

// Variant: what a dynamic call through IDispatch needs.
class TPSVariantType : public TPSType {
 public:
  // Procedure index of IDISPATCHINVOKE, or -1.
  int GetDynInvokeProcNo(TPSPascalCompiler& compiler) const;
  TPSType* GetDynInvokeSelfType(TPSPascalCompiler& compiler) const;    // IDISPATCH
  TPSType* GetDynInvokeParamType(TPSPascalCompiler& compiler) const;   // array of variant
  TPSType* GetDynInvokeResultType(TPSPascalCompiler& compiler) const;  // VARIANT
};

// True when a value of `source` may be given where `target` is expected
// (`cast`: an explicit type cast).
bool IsCompatibleType(const TPSType* target, const TPSType* source, bool cast);

// Two types with the same storage layout, so that one may be assigned to or
// passed by reference as the other: the same type, or records whose fields
// match one for one, arrays of the same kind (and length) with matching
// elements, sets of the same size, or equal plain base types.
bool SameLayout(const TPSType* a, const TPSType* b);

// ------------------------------------------------------------------ routines

class TPSRegProc {
 public:
  // Sets OrgName, the upper-case Name and its hash.
  void SetName(std::string_view orgName);
  // Rebuilds ImportDecl from Decl: 1 or 0 for the result, then one byte per
  // parameter, 1 when it is not an in-parameter.
  void BuildImportDecl();

  std::uint32_t NameHash = 0;
  std::string Name;  // upper case
  TPSParametersDecl Decl;
  bool ExportName = false;
  std::string ImportDecl;
  std::string OrgName;
};

class TPSProcedure {
 public:
  TPSProcedure() = default;
  TPSProcedure(const TPSProcedure&) = delete;
  TPSProcedure& operator=(const TPSProcedure&) = delete;
  virtual ~TPSProcedure() = default;

  TPSAttributes Attributes;
};

class TPSExternalProcedure : public TPSProcedure {
 public:
  TPSRegProc* RegProc = nullptr;  // owned by the registered-routine list
};

class TPSProcVar {
 public:
  std::uint32_t NameHash = 0;
  std::string Name;  // upper case
  std::string OrgName;
  TPSType* VarType = nullptr;
  bool Used = false;
  std::int32_t DeclarePos = -1;
  std::uint32_t DeclareRow = 0;
  std::uint32_t DeclareCol = 0;
};

// A label entry: 4 bytes code position (all bits set until placed), 4 bytes
// name hash (little-endian), then the upper-case name. A goto entry: the
// position after the goto's distance, then the label index (both 4 bytes).
using TPSStringList = std::vector<std::string>;
inline constexpr std::uint32_t kLabelNotPlaced = 0xFFFFFFFFu;
std::string MakeLabelEntry(std::string_view upperName);
std::uint32_t LabelPosition(const std::string& entry);
void SetLabelPosition(std::string& entry, std::uint32_t pos);
std::uint32_t LabelHash(const std::string& entry);
std::string_view LabelName(const std::string& entry);

// Where a statement's code starts inside its procedure, and the statement's
// place in the script text.
struct TPSStatementMark {
  std::uint32_t Offset = 0;
  std::uint32_t Row = 0;
  std::uint32_t Col = 0;
};

class TPSInternalProcedure : public TPSProcedure {
 public:
  // Sets OriginalName, the upper-case Name and its hash.
  void SetName(std::string_view originalName);
  // Index of the local variable with this upper-case name, or -1.
  int FindProcVar(std::string_view upperName) const;
  // Index of the parameter with this upper-case name, or -1.
  int FindParam(std::string_view upperName) const;
  // Index of the label with this upper-case name, or -1.
  int FindLabel(std::string_view upperName) const;

  bool Forwarded = false;
  std::string Data;  // compiled code
  // Kept only when the compiler records statement positions: strictly
  // ascending offsets, the innermost statement at a shared offset.
  std::vector<TPSStatementMark> Statements;
  std::uint32_t NameHash = 0;
  std::string Name;  // upper case
  TPSParametersDecl Decl;
  // Locals in declaration order, followed by the temporaries of code
  // generation, which are pushed and popped in stack order.
  std::vector<std::unique_ptr<TPSProcVar>> ProcVars;
  bool Used = false;
  bool ResultUsed = false;
  TPSStringList Labels;
  TPSStringList Gotos;
  std::uint32_t DeclareRow = 0;
  std::int32_t DeclarePos = -1;
  std::uint32_t DeclareCol = 0;
  std::string OriginalName;
};

// ------------------------------------------------- variables and constants

class TPSVar {
 public:
  std::uint32_t NameHash = 0;
  std::string OrgName;
  std::string Name;  // upper case
  TPSType* VarType = nullptr;
  bool Used = false;
  std::uint32_t DeclareRow = 0;
  std::int32_t DeclarePos = -1;
  std::uint32_t DeclareCol = 0;
  bool SaveAsPointer = false;  // the image gives it the pointer type
  std::string ExportName;      // written into the image when not empty
};

class TPSConstant {
 public:
  std::string OrgName;
  std::uint32_t NameHash = 0;
  std::string Name;  // upper case
  std::uint32_t DeclareRow = 0;
  std::int32_t DeclarePos = -1;  // -1 for registered constants
  std::uint32_t DeclareCol = 0;
  ConstValue Value;
};

// ------------------------------------------------------------ block context

enum TPSBlockKind : std::uint8_t {
  bkMainBegin = 0,
  bkProcBegin = 1,
  bkSubBegin = 2,
  bkOneLiner = 3,    // loop bodies, else branches, with bodies
  bkIfOneLiner = 4,  // may be ended by `else`: then-branches, case branches
  bkRepeat = 5,
  bkTry = 6,
  bkTryEnd = 7,  // except or finally section
};

class TPSBlockInfo {
 public:
  // A new block copies the procedure from its owner.
  explicit TPSBlockInfo(TPSBlockInfo* owner = nullptr)
      : Owner(owner), ProcNo(owner ? owner->ProcNo : -1), Proc(owner ? owner->Proc : nullptr) {}

  TPSBlockInfo* Owner;
  // The replacement nodes of the enclosing `with` items, through which
  // field names resolve. The `with` statement that made them owns them and
  // frees them when its body ends.
  std::vector<TPSValue*> WithList;
  int ProcNo;
  TPSInternalProcedure* Proc;
  TPSBlockKind SubType = bkMainBegin;
};
