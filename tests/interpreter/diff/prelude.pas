{ Routines that Quarn scripts have built in and Free Pascal does not, so that
  each differential program compiles unchanged with
  fpc -Mdelphi -FaSysUtils,prelude NAME.qn }
unit prelude;

interface

uses
  SysUtils, Variants;

type
  TIFException = (ErNoError, erCannotImport, erInvalidType, ErInternalError, erInvalidHeader,
    erInvalidOpcode, erInvalidOpcodeParameter, erNoMainProc, erOutOfGlobalVarsRange,
    erOutOfProcRange, ErOutOfRange, erOutOfStackRange, ErTypeMismatch, erUnexpectedEof,
    erVersionError, ErDivideByZero, ErMathError, erCouldNotCallProc, erOutofRecordRange,
    erOutOfMemory, erException, erNullPointerException, erNullVariantError,
    erInterfaceNotSupported, erCustomError);

function Padl(const S: string; N: Longint): string;
function Padr(const S: string; N: Longint): string;
function Padz(const S: string; N: Longint): string;
function Replicate(C: Char; N: Longint): string;
function Int64ToStr(I: Int64): string;
function StrGet(var S: string; I: Integer): Char;
function StrGet2(S: string; I: Integer): Char;
procedure StrSet(C: Char; I: Integer; var S: string);

function GetArrayLength(const A: array of Integer): Integer; overload;
function GetArrayLength(const A: array of Int64): Integer; overload;
function GetArrayLength(const A: array of string): Integer; overload;
function GetArrayLength(const A: array of Double): Integer; overload;
function GetArrayLength(const A: array of Byte): Integer; overload;
function GetArrayLength(const A: array of Char): Integer; overload;
function GetArrayLength(const A: array of Boolean): Integer; overload;

// The Variants unit's own routines, visible to the programs through here.
function VarIsEmpty(const V: Variant): Boolean;
function VarIsNull(const V: Variant): Boolean;
function Null: Variant;
function Unassigned: Variant;

procedure RaiseException(Ex: TIFException; const Param: string);
procedure RaiseLastException;
function ExceptionType: TIFException;
function ExceptionParam: string;
function ExceptionToString(Er: TIFException; const Param: string): string;

implementation

type
  // What RaiseException raises: the kind and the text a Quarn script gave.
  EScriptError = class(Exception)
    Kind: TIFException;
  end;

function Pad(const S: string; N: Longint; Fill: Char; Left: Boolean): string;
begin
  if Length(S) >= N then
    Result := S
  else if Left then
    Result := StringOfChar(Fill, N - Length(S)) + S
  else
    Result := S + StringOfChar(Fill, N - Length(S));
end;

function Padl(const S: string; N: Longint): string;
begin
  Result := Pad(S, N, ' ', True);
end;

function Padr(const S: string; N: Longint): string;
begin
  Result := Pad(S, N, ' ', False);
end;

function Padz(const S: string; N: Longint): string;
begin
  Result := Pad(S, N, '0', True);
end;

function Replicate(C: Char; N: Longint): string;
begin
  Result := StringOfChar(C, N);
end;

function Int64ToStr(I: Int64): string;
begin
  Result := IntToStr(I);
end;

function StrGet(var S: string; I: Integer): Char;
begin
  Result := S[I];
end;

function StrGet2(S: string; I: Integer): Char;
begin
  Result := S[I];
end;

procedure StrSet(C: Char; I: Integer; var S: string);
begin
  S[I] := C;
end;

function GetArrayLength(const A: array of Integer): Integer;
begin
  Result := Length(A);
end;

function GetArrayLength(const A: array of Int64): Integer;
begin
  Result := Length(A);
end;

function GetArrayLength(const A: array of string): Integer;
begin
  Result := Length(A);
end;

function GetArrayLength(const A: array of Double): Integer;
begin
  Result := Length(A);
end;

function GetArrayLength(const A: array of Byte): Integer;
begin
  Result := Length(A);
end;

function GetArrayLength(const A: array of Char): Integer;
begin
  Result := Length(A);
end;

function GetArrayLength(const A: array of Boolean): Integer;
begin
  Result := Length(A);
end;

function VarIsEmpty(const V: Variant): Boolean;
begin
  Result := Variants.VarIsEmpty(V);
end;

function VarIsNull(const V: Variant): Boolean;
begin
  Result := Variants.VarIsNull(V);
end;

function Null: Variant;
begin
  Result := Variants.Null;
end;

function Unassigned: Variant;
begin
  Result := Variants.Unassigned;
end;

procedure RaiseException(Ex: TIFException; const Param: string);
var
  E: EScriptError;
begin
  if Ex = ErNoError then
    Exit;
  E := EScriptError.Create(Param);
  E.Kind := Ex;
  raise E;
end;

// The kind of the exception being handled, mapped from fpc's classes for
// the run-time errors the programs provoke.
function ExceptionType: TIFException;
var
  E: TObject;
begin
  E := ExceptObject;
  if E = nil then
    Result := ErNoError
  else if E is EScriptError then
    Result := EScriptError(E).Kind
  else if (E is EDivByZero) or (E is EZeroDivide) then
    Result := ErDivideByZero
  else if E is ERangeError then
    Result := ErOutOfRange
  else if E is EMathError then
    Result := ErMathError
  else
    Result := erException;
end;

function ExceptionParam: string;
begin
  if ExceptObject is Exception then
    Result := Exception(ExceptObject).Message
  else
    Result := '';
end;

procedure RaiseLastException;
begin
  if ExceptObject <> nil then
    RaiseException(ExceptionType, ExceptionParam);
end;

// Only the two kinds whose text is the parameter alone are used by the
// programs; the other kinds' texts belong to the interpreter.
function ExceptionToString(Er: TIFException; const Param: string): string;
begin
  if (Er = erException) or (Er = erCustomError) then
    Result := Param
  else
    Result := 'ExceptionToString of another kind is not in the common subset';
end;

end.
