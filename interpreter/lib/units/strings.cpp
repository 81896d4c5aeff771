// uses Strings: splitting and joining, searching from a position, prefix and
// suffix tests, Delphi's Format, and regular expressions through PCRE2 on
// UTF-8 with Unicode letters (a Windows-1251 run's texts are converted).

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cmath>
#include <cstdio>
#include <list>

#include "interpreter/lib/string_routines.h"
#include "interpreter/lib/units/support.h"

namespace qunits {

namespace {

using qvm::HostCall;

// The cast matters where char is signed: a byte such as 0xE0 would be negative there and pass for
// a blank. Control characters, tabs and line ends count as blanks too.
bool Blank(char ch) { return static_cast<unsigned char>(ch) <= 32; }

// Gives one part more than there are separators, empty ones included: "a,,b," split at "," is "a",
// "", "b", "". An empty text gives one empty part.
void SplitRoutine(HostCall& c) {
  const std::string_view s = c.StrRef(0), sep = c.StrRef(1);
  // An empty separator would be found at `from` itself each time, and the loop would never
  // advance.
  if (sep.empty()) Fail("Split", "the separator is empty");
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    const size_t at = s.find(sep, from);
    if (at == std::string_view::npos) {
      parts.emplace_back(s.substr(from));
      break;
    }
    parts.emplace_back(s.substr(from, at - from));
    from = at + sep.size();
  }
  ReturnStrings(c, parts);
}

void JoinRoutine(HostCall& c) {
  const std::vector<std::string> parts = StringsArg(c, 0, "Join");
  const std::string_view sep = c.StrRef(1);
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  c.ReturnStr(out);
}

void PosFromRoutine(HostCall& c) {
  const std::string_view sub = c.StrRef(0), s = c.StrRef(1);
  const int64_t from = std::max<int64_t>(c.Int(2), 1);
  // Positions count from 1, and a start below 1 was raised to 1 above. Past this test from - 1 is
  // a valid index into s; an empty sub, which find would report at once, counts as not found.
  if (sub.empty() || from > static_cast<int64_t>(s.size())) return c.ReturnInt(0);
  const size_t at = s.find(sub, static_cast<size_t>(from - 1));
  c.ReturnInt(at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1);
}

// substr cuts the length down to what there is, so a text shorter than the prefix compares
// unequal. An empty prefix is true.
void StartsWithRoutine(HostCall& c) { c.ReturnBool(c.StrRef(0).substr(0, c.StrRef(1).size()) == c.StrRef(1)); }

void EndsWithRoutine(HostCall& c) {
  const std::string_view s = c.StrRef(0), suffix = c.StrRef(1);
  // The size test comes first because the subtraction is unsigned and would wrap for a suffix
  // longer than the text.
  c.ReturnBool(s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix);
}

void ContainsTextRoutine(HostCall& c) {
  const qvm::CodePage cp = qvm::RunCodePage();
  c.ReturnBool(qlib::AnsiUppercase(c.StrRef(0), cp).find(qlib::AnsiUppercase(c.StrRef(1), cp)) != std::string::npos);
}

void TrimLeftRoutine(HostCall& c) {
  const std::string_view s = c.StrRef(0);
  size_t from = 0;
  while (from < s.size() && Blank(s[from])) ++from;
  c.ReturnStr(s.substr(from));
}

void TrimRightRoutine(HostCall& c) {
  const std::string_view s = c.StrRef(0);
  size_t end = s.size();
  while (end > 0 && Blank(s[end - 1])) --end;
  c.ReturnStr(s.substr(0, end));
}

// ---- Format -------------------------------------------------------------------

bool IsIntegerVariant(uint16_t vt) {
  switch (vt) {
  case qvm::varSmallint:
  case qvm::varInteger:
  case qvm::varShortInt:
  case qvm::varByte:
  case qvm::varWord:
  case qvm::varLongWord:
  case qvm::varInt64:
  case qvm::varQWord:
  case qvm::varBoolean: return true;
  default: return false;
  }
}

bool IsRealVariant(uint16_t vt) {
  return vt == qvm::varSingle || vt == qvm::varDouble || vt == qvm::varCurrency || vt == qvm::varDate;
}

// A real printed by `format` (one of "%.*f", "%.*E", "%.*G"), of any length:
// %f of 1E308 has 309 digits before the point.
std::string Fixed(const char* format, int precision, double v) {
  // The first call only measures; the second writes. Its size of text.size() + 1 lets snprintf put
  // its closing zero over the string's own terminator.
  const int n = std::snprintf(nullptr, 0, format, precision, v);
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, format, precision, v);
  return text;
}

// Delphi's Format: %[-][width][.precision]type with d u x X s f e g n m p and
// %%; widths pad with blanks, '-' on the right.
std::string FormatText(std::string_view fmt, const qvm::TypeInfo& element, const char* data, uint32_t count) {
  // `next` is the index of the argument to use. It moves on once for each specifier and not for
  // %%, and arguments left over at the end are ignored.
  std::string out;
  uint32_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    const size_t start = i++;
    if (i < fmt.size() && fmt[i] == '%') {
      out += '%';
      continue;
    }
    // The specifier is read strictly in the order '-', width, '.', precision, type. Both number
    // loops stop at a bound to keep the int from overflowing; a further digit is then taken as the
    // type and refused below.
    bool left = false;
    if (i < fmt.size() && fmt[i] == '-') left = true, ++i;
    int width = 0, precision = -1;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9' && width < 100000) width = width * 10 + (fmt[i++] - '0');
    if (i < fmt.size() && fmt[i] == '.') {
      precision = 0;
      for (++i; i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9' && precision < 1000; ++i)
        precision = precision * 10 + (fmt[i] - '0');
    }
    if (i >= fmt.size()) Fail("Format", "the format ends inside " + Quoted(fmt.substr(start)));
    // Setting bit 0x20 folds the letter to lower case, so %D works as %d. For x the original
    // fmt[i] is looked at again to choose the case of the digits.
    const char type = static_cast<char>(fmt[i] | 0x20);
    const std::string spec(fmt.substr(start, i + 1 - start));
    if (std::string_view("duxsfegnm").find(type) == std::string_view::npos)
      Fail("Format", "invalid format specifier " + Quoted(spec));
    if (next >= count)
      Fail("Format", "no argument for " + Quoted(spec) + " (argument " + std::to_string(next + 1) + ")");
    // The arguments lie one after another, element.size bytes apart. Only a Variant element
    // carries its own type tag; for others vt stays 0 and the Variant checks below are skipped.
    const char* arg = data + size_t{next} * element.size;
    const uint16_t vt = element.kind == qvm::Kind::Variant ? reinterpret_cast<const qvm::Variant*>(arg)->vt : 0;
    const std::string which = "argument " + std::to_string(++next) + " of " + Quoted(spec);
    std::string field;
    char buffer[32];
    if (type == 'd' || type == 'u' || type == 'x') {
      if (element.kind == qvm::Kind::Variant && !IsIntegerVariant(vt))
        Fail("Format", which + " is " + qvm::VarTypeName(vt) + ", not an integer");
      const int64_t v = qvm::ReadInt(element, arg);
      if (type == 'x')
        std::snprintf(buffer, sizeof buffer, fmt[i] == 'X' ? "%llX" : "%llx", static_cast<unsigned long long>(v));
      else if (type == 'u') std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(v));
      else std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v));
      field = buffer;
      // The precision of %d and %x is the least number of digits.
      const bool negative = !field.empty() && field[0] == '-';
      if (precision > static_cast<int>(field.size()) - negative)
        field.insert(negative ? 1 : 0, static_cast<size_t>(precision) - (field.size() - negative), '0');
    } else if (type == 's') {
      field = qvm::ReadStr(element, arg);
      // For %s the precision is the greatest number of bytes to keep: %.3s of "abcdef" gives
      // "abc".
      if (precision >= 0 && static_cast<size_t>(precision) < field.size()) field.resize(static_cast<size_t>(precision));
    } else {
      // A Variant holding an integer is accepted for the real formats as well; text is not
      // converted.
      if (element.kind == qvm::Kind::Variant && !IsIntegerVariant(vt) && !IsRealVariant(vt))
        Fail("Format", which + " is " + qvm::VarTypeName(vt) + ", not a number");
      const double v = static_cast<double>(qvm::ReadReal(element, arg));
      // Without a precision, e and g get 15 and the others 2. A given one is held to 300.
      const int p = precision < 0 ? (type == 'e' ? 15 : type == 'g' ? 15 : 2) : std::min(precision, 300);
      if (type == 'n' || type == 'm') {
        // Thousands separated by ',' (Delphi's %n with an English locale).
        std::string digits = Fixed("%.*f", p, std::fabs(v));
        // With precision 0 there is no point, find gives npos, and the end of the digits serves
        // instead.
        const size_t dot = std::min(digits.find('.'), digits.size());
        // Going from the point leftwards keeps the smaller positions valid after each insert.
        // 1234567.89 has dot 7: commas go in at 4 and then at 1, giving 1,234,567.89. The sign was
        // taken off by fabs, so it can't be counted as a digit.
        for (size_t k = dot; k > 3; k -= 3) digits.insert(k - 3, ",");
        field = (std::signbit(v) && v != 0 ? "-" : "") + digits;
      } else {
        field = Fixed(type == 'f' ? "%.*f" : type == 'e' ? "%.*E" : "%.*G", p, v);
        // Delphi writes the exponent with at least three digits: 1.23E+004.
        if (const size_t e = field.find('E'); e != std::string::npos && e + 2 < field.size())
          field.insert(e + 2, field.size() - (e + 2) < 3 ? 3 - (field.size() - (e + 2)) : 0, '0');
      }
    }
    if (static_cast<int>(field.size()) < width)
      field.insert(left ? field.end() : field.begin(), static_cast<size_t>(width) - field.size(), ' ');
    out += field;
  }
  return out;
}

void FormatRoutine(HostCall& c) {
  const qvm::HostArg& a = c.arg(1);
  if (!a.type || a.type->kind != qvm::Kind::Array || !a.type->element)
    qvm::Raise(qvm::ErrorKind::ErTypeMismatch, "Format: an array of arguments is expected");
  // a.p points to the variable that holds the block pointer. An empty array is a null block: the
  // count is then 0, and a format of plain text and %% still works.
  qvm::ArrBlock* block = *static_cast<qvm::ArrBlock* const*>(a.p);
  c.ReturnStr(FormatText(c.StrRef(0), *a.type->element, block ? block->data() : nullptr, block ? block->length : 0));
}

// ---- Regular expressions ------------------------------------------------------

// A compiled pattern with its match data; the last few stay compiled, since a
// script mostly applies the same pattern to line after line.
struct Pattern {
  std::string text;
  // Part of the cache key, because the same bytes are other letters in another code page.
  qvm::CodePage cp;
  pcre2_code* code = nullptr;
  pcre2_match_data* match = nullptr;
  Pattern() = default;
  // The destructor frees both PCRE2 objects, so a copy would free them twice. The cache therefore
  // builds entries in place in a list, which never moves them.
  Pattern(const Pattern&) = delete;
  ~Pattern() {
    pcre2_match_data_free(match);
    pcre2_code_free(code);
  }
};

// Bounds the backtracking of a pattern such as (a+)+b, so that no text makes
// a match run for ever.
pcre2_match_context* MatchContext() {
  // Made on the first call and shared by every match and replacement after it. Reaching a limit
  // gives an error code other than NOMATCH, which the callers turn into a run-time error instead
  // of "no match".
  static pcre2_match_context* context = [] {
    pcre2_match_context* m = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(m, 10000000);
    pcre2_set_depth_limit(m, 100000);
    return m;
  }();
  return context;
}

std::string PcreMessage(int code) {
  PCRE2_UCHAR text[256];
  pcre2_get_error_message(code, text, sizeof text);
  return reinterpret_cast<const char*>(text);
}

// A text as PCRE2 gets it: UTF-8, so that \w, \d and (?i) know every
// alphabet. A Windows-1251 run's text is converted; a UTF-8 run's is used as it is.
class PcreText {
 public:
  explicit PcreText(std::string_view runText) {
    if (qvm::RunCodePage() == qvm::CodePage::Utf8) {
      // Nothing is copied here: the view refers to the caller's bytes, which must outlive this
      // object.
      view_ = runText;
    } else {
      converted_ = qvm::ToUtf8(runText);
      view_ = converted_;
    }
  }
  std::string_view view() const { return view_; }
  PCRE2_SPTR data() const { return reinterpret_cast<PCRE2_SPTR>(view_.data()); }
  size_t size() const { return view_.size(); }

 private:
  // view_ may point into this string, so the object has to stay where it was built; a copy's view
  // would still refer to the original's text.
  std::string converted_;
  std::string_view view_;
};

// UTF-8 from PCRE2 in the run code page.
std::string FromPcre(std::string_view utf8) {
  return qvm::RunCodePage() == qvm::CodePage::Utf8 ? std::string(utf8) : qvm::FromUtf8(utf8);
}

// The list runs from the latest used to the longest unused pattern. A hit is spliced to the front,
// which leaves references to it valid. The reference returned holds until enough other patterns
// have been compiled to push the entry out.
Pattern& Compiled(std::string_view text, const char* routine) {
  static std::list<Pattern> cache;
  const qvm::CodePage cp = qvm::RunCodePage();
  for (auto it = cache.begin(); it != cache.end(); ++it)
    if (it->cp == cp && it->text == text) {
      cache.splice(cache.begin(), cache, it);
      return cache.front();
    }
  // Bytes that are not UTF-8 in a subject match nothing but themselves.
  const uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  int error = 0;
  PCRE2_SIZE offset = 0;
  const PcreText pattern(text);
  pcre2_code* code = pcre2_compile(pattern.data(), pattern.size(), options, &error, &offset, nullptr);
  if (!code)
    Fail(routine,
         "invalid pattern " + Quoted(text) + " at offset " + std::to_string(offset) + ": " + PcreMessage(error));
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // where JIT is missing, matching still works
  // Room is made only after the compile succeeded, so an invalid pattern costs no cached one. At
  // 16 entries the last, the longest unused, goes.
  if (cache.size() >= 16) cache.pop_back();
  cache.emplace_front();
  Pattern& p = cache.front();
  p.text = text;
  p.cp = cp;
  p.code = code;
  // Sized for the whole match and all groups of this pattern. Each match with the pattern
  // overwrites it, so results must be read before the next one.
  p.match = pcre2_match_data_create_from_pattern(code, nullptr);
  return p;
}

// True on a match; false on none; a limit or another failure raises.
bool Match(Pattern& p, const PcreText& s, const char* routine) {
  const int rc = pcre2_match(p.code, s.data(), s.size(), 0, 0, p.match, MatchContext());
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  Fail(routine, "cannot match " + Quoted(p.text) + ": " + PcreMessage(rc));
}

void RegexMatchRoutine(HostCall& c) {
  Pattern& p = Compiled(c.StrRef(1), "RegexMatch");
  // The temporary PcreText lives until the whole statement ends, long enough for the match; no
  // offsets into it are used afterwards.
  c.ReturnBool(Match(p, PcreText(c.StrRef(0)), "RegexMatch"));
}

void RegexGroupsRoutine(HostCall& c) {
  // Needs a name, unlike in RegexMatch: the match offsets refer to this UTF-8 form, and the groups
  // are cut from it before being converted back.
  const PcreText s(c.StrRef(0));
  Pattern& p = Compiled(c.StrRef(1), "RegexGroups");
  std::vector<std::string> groups;
  if (Match(p, s, "RegexGroups")) {
    uint32_t count = 0;
    pcre2_pattern_info(p.code, PCRE2_INFO_CAPTURECOUNT, &count);
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(p.match);
    // Group 0 is the whole match and is not in the capture count, hence <=. No match gives an
    // empty array, while a match gives at least one element.
    for (uint32_t g = 0; g <= count; ++g) {
      const PCRE2_SIZE from = ovector[2 * g], to = ovector[2 * g + 1];
      // A group that took no part becomes an empty string, so that the later ones keep their
      // numbers: (a)|(b) on "b" gives "b", "", "b". An end before its start, which \K can cause,
      // is treated the same way.
      groups.push_back(from == PCRE2_UNSET || to < from ? std::string() : FromPcre(s.view().substr(from, to - from)));
    }
  }
  ReturnStrings(c, groups);
}

void RegexReplaceRoutine(HostCall& c) {
  const PcreText s(c.StrRef(0)), with(c.StrRef(2));
  Pattern& p = Compiled(c.StrRef(1), "RegexReplace");
  // Replaces all matches, reports the needed length when the buffer is too small, and puts in
  // nothing for a group that is unset.
  const uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
  // A first guess that is often enough. If not, the first attempt reports the size needed and the
  // second runs with exactly that.
  std::string out(s.size() + with.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Goes in as the room available and comes out as the length written, or as the length needed
    // on NOMEMORY, so it is set anew for each attempt.
    PCRE2_SIZE length = out.size();
    const int rc = pcre2_substitute(p.code, s.data(), s.size(), 0, options, p.match, MatchContext(), with.data(),
                                    with.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      out.resize(length);
      return c.ReturnStr(FromPcre(out));
    }
    if (rc != PCRE2_ERROR_NOMEMORY || attempt > 0)
      Fail("RegexReplace", "cannot replace " + Quoted(p.text) + " by " + Quoted(c.StrRef(2)) + ": " + PcreMessage(rc));
    out.assign(length, '\0');  // the length it needs
  }
}

const qvm::HostRoutine kRoutines[] = {
    {"SPLIT", SplitRoutine},
    {"JOIN", JoinRoutine},
    {"POSFROM", PosFromRoutine},
    {"STARTSWITH", StartsWithRoutine},
    {"ENDSWITH", EndsWithRoutine},
    {"CONTAINSTEXT", ContainsTextRoutine},
    {"TRIMLEFT", TrimLeftRoutine},
    {"TRIMRIGHT", TrimRightRoutine},
    {"FORMAT", FormatRoutine},
    {"REGEXMATCH", RegexMatchRoutine},
    {"REGEXGROUPS", RegexGroupsRoutine},
    {"REGEXREPLACE", RegexReplaceRoutine},
};

}  // namespace

void RegisterStrings(qvm::HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qunits
