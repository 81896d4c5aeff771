// The value runtime's generic paths, timed one by one: string appends
// (the `s := s + x` loop), shares, compares, set operations, record copies,
// variant arithmetic and conversions. Prints nanoseconds per operation.
//
//   bench_values [N]    (default 1 000 000 operations per line)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interpreter/values.h"

using namespace qvm;

namespace {

// Alignment follows the size up to 8, so the 16-byte Variant, the 32-byte Set and the 24-byte
// Record are all aligned to 8.
TypeInfo Scalar(Kind k, uint32_t size, bool managed = false) {
  TypeInfo t;
  t.kind = k;
  t.size = size;
  t.align = size > 8 ? 8 : size;
  t.managed = managed;
  return t;
}

// The callable is a template parameter, so the compiler can inline it and the loop adds little to
// the figure. The time is divided by the n passed in, so a caller that shortens a loop still gets
// a true cost per operation.
template <typename F>
void Time(const char* what, long n, F&& f) {
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) f(i);
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-44s %10.1f ns/op %10.1f ms total\n", what, ns / n, ns / 1e6);
}

// Keeps the optimiser from dropping a result.
volatile int64_t g_sink;

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  TypeInfo str = Scalar(Kind::String, 8, true);
  TypeInfo chr = Scalar(Kind::Char, 1);
  TypeInfo s32 = Scalar(Kind::S32, 4);
  TypeInfo u8 = Scalar(Kind::U8, 1);
  TypeInfo dbl = Scalar(Kind::Double, 8);
  TypeInfo var = Scalar(Kind::Variant, 16, true);
  TypeInfo set = Scalar(Kind::Set, 32);
  // 256 members at one bit each fill the 32 bytes given as the size.
  set.setBits = 256;
  TypeInfo rec = Scalar(Kind::Record, 24, true);
  // The offsets must match the raw buffers r1 and r2 below: the Integer takes bytes 0 to 3,
  // padding follows, the String pointer is at 8 and the Double at 16, 24 bytes in all.
  rec.fields = {{&s32, 0}, {&str, 8}, {&dbl, 16}};

  StrBlock* s = nullptr;
  StrBlock* x = ImmortalStr("x");
  char c = 'y';
  Time("append one Char (s := s + c)", n, [&](long) { CalculateValue(0, str, &s, chr, &c); });
  // This loop goes on with the string the first one built, so with the default n it starts at 1
  // 000 000 characters and ends at 2 000 000.
  Time("append a 1-byte String (s := s + 'x')", n, [&](long) { CalculateValue(0, str, &s, str, &x); });
  std::printf("  length after both loops: %zu\n", StrView(&s).size());

  StrBlock* a = nullptr;
  StrBlock* b = nullptr;
  StoreStr(&a, "a sixteen byte s");
  StoreStr(&b, "a sixteen byte s");
  StrBlock* d = nullptr;
  // The target is not cleared between rounds, so from the second round on it already holds the
  // value being assigned.
  Time("assign String (share the block)", n, [&](long) { AssignValue(str, &d, str, &a); });
  Time("compare equal 16-byte Strings", n, [&](long) { g_sink = CompareValues(5, str, &a, str, &b); });
  Time("compare String with Char", n, [&](long) { g_sink = CompareValues(3, str, &a, chr, &c); });

  uint8_t s1[32] = {}, s2[32] = {};
  std::memset(s2, 0x55, sizeof s2);
  // 0x55 sets every other bit, 128 of the 256 members. After the first round s1 equals s2, so the
  // later unions change nothing and the <= below compares equal sets.
  Time("set union, 256 members", n, [&](long) { CalculateValue(0, set, s1, set, s2); });
  Time("set <=, 256 members", n, [&](long) { g_sink = CompareValues(1, set, s1, set, s2); });

  alignas(16) char r1[24] = {}, r2[24] = {};
  StoreStr(r1 + 8, "field");
  Time("record copy (Integer, String, Double)", n, [&](long) { AssignValue(rec, r2, rec, r1); });

  int32_t i32 = 0;
  uint8_t byte = 7;
  Time("assign LongInt := Byte (generic path)", n, [&](long) { AssignValue(s32, &i32, u8, &byte); });
  Time("calculate LongInt += Byte (generic path)", n, [&](long) { CalculateValue(0, s32, &i32, u8, &byte); });

  Variant v{}, one{};
  WriteInt(var, &one, 1);
  Time("Variant := Variant + 1", n, [&](long) { CalculateValue(0, var, &v, var, &one); });
  Variant vs{};
  // Starting from an empty string, not from a zeroed Variant, makes the + below an append to text.
  WriteStr(var, &vs, "");
  Time("Variant := Variant + 'x' (in place)", n, [&](long) { CalculateValue(0, var, &vs, str, &x); });
  Variant v12{};
  WriteStr(var, &v12, "12");
  Time("LongInt := Variant ('12')", n, [&](long) { AssignValue(s32, &i32, var, &v12); });
  double f = 1.0 / 3;
  Time("FloatToStr(1/3)", n / 10, [&](long) { g_sink = static_cast<int64_t>(FormatFloat(f).size()); });

  // Each managed value is released with the type it was stored under. x has no such call because
  // its block came from ImmortalStr; those blocks go last, after everything that used them.
  FinalizeValue(str, &s);
  FinalizeValue(str, &a);
  FinalizeValue(str, &b);
  FinalizeValue(str, &d);
  FinalizeValue(rec, r1);
  FinalizeValue(rec, r2);
  FinalizeValue(var, &v);
  FinalizeValue(var, &vs);
  FinalizeValue(var, &v12);
  FreeImmortalBlocks();
  return 0;
}
