// uses Json: values read by path from JSON text ("servers[2].name"), the keys
// and the length of an object or array, JSON made from a map, and quoting.
// JSON is UTF-8: in a Windows-1251 run, texts are converted both ways.

#include <nlohmann/json.hpp>

#include <algorithm>

#include "interpreter/lib/units/support.h"

namespace qunits {

namespace {

using qvm::HostCall;
using Json = nlohmann::ordered_json;

// Deeper documents are refused: printing a value back is recursive.
constexpr int kMaxDepth = 1000;

std::string ToRun(const std::string& utf8) {
  return qvm::RunCodePage() == qvm::CodePage::Utf8 ? utf8 : qvm::FromUtf8(utf8);
}
std::string FromRun(std::string_view text) {
  return qvm::RunCodePage() == qvm::CodePage::Utf8 ? std::string(text) : qvm::ToUtf8(text);
}

// The document of `text`, parsed once for as long as the script asks about
// the same text.
const Json& Parsed(std::string_view text, const char* routine) {
  static std::string lastText;
  static qvm::CodePage lastCp = qvm::CodePage::Utf8;
  static Json last;
  static bool valid = false;
  const qvm::CodePage cp = qvm::RunCodePage();
  if (valid && cp == lastCp && text == lastText) return last;
  valid = false;
  try {
    Json::parser_callback_t tooDeep = [](int depth, Json::parse_event_t, Json&) {
      if (depth > kMaxDepth) throw std::length_error("nested deeper than " + std::to_string(kMaxDepth) + " levels");
      return true;
    };
    last = Json::parse(FromRun(text), tooDeep);
  } catch (const std::exception& e) {
    last = Json();
    Fail(routine, std::string("invalid JSON: ") + e.what());
  }
  lastText.assign(text);
  lastCp = cp;
  valid = true;
  return last;
}

struct Step {
  bool isIndex = false;
  size_t index = 0;
  std::string key;  // UTF-8
};

// path -> [name] {('.' name | '[' index ']' | '[' '"' key '"' ']')}
// The whole path is read before any of it is looked up, so that a malformed
// one always raises.
std::vector<Step> Steps(std::string_view path, const char* routine) {
  std::vector<Step> steps;
  size_t i = 0;
  auto bad = [&](const char* why) {
    Fail(routine, "invalid path " + Quoted(path) + ": " + why + " at " + std::to_string(i + 1));
  };
  while (i < path.size()) {
    Step step;
    if (path[i] == '[') {
      ++i;
      if (i < path.size() && path[i] == '"') {
        const size_t close = path.find('"', i + 1);
        if (close == std::string_view::npos) bad("a key without its closing '\"'");
        step.key = FromRun(path.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        const size_t digits = i;
        for (; i < path.size() && path[i] >= '0' && path[i] <= '9'; ++i) {
          if (step.index > (SIZE_MAX - 9) / 10) bad("an index too large");
          step.index = step.index * 10 + static_cast<size_t>(path[i] - '0');
        }
        if (i == digits) bad("an index expected");
        step.isIndex = true;
      }
      if (i >= path.size() || path[i] != ']') bad("']' expected");
      ++i;
    } else {
      if (path[i] == '.') {
        if (i == 0) bad("a name expected");
        ++i;
      }
      const size_t end = std::min(path.find_first_of(".[", i), path.size());
      if (end == i) bad("a name expected");
      step.key = FromRun(path.substr(i, end - i));
      i = end;
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// The value the path leads to, or null.
const Json* Find(const Json& root, std::string_view path, const char* routine) {
  const Json* at = &root;
  for (const Step& step : Steps(path, routine)) {
    if (step.isIndex) {
      if (!at->is_array() || step.index >= at->size()) return nullptr;
      at = &(*at)[step.index];
    } else {
      if (!at->is_object()) return nullptr;
      const auto it = at->find(step.key);
      if (it == at->end()) return nullptr;
      at = &*it;
    }
  }
  return at;
}

std::string Printed(const Json& v) { return ToRun(v.dump(-1, ' ', false, Json::error_handler_t::replace)); }

void JsonGetRoutine(HostCall& c) {
  const Json* v = Find(Parsed(c.StrRef(0), "JsonGet"), c.StrRef(1), "JsonGet");
  if (!v || v->is_null()) return c.ReturnStr({});
  c.ReturnStr(v->is_string() ? ToRun(v->get_ref<const std::string&>()) : Printed(*v));
}

void JsonHasRoutine(HostCall& c) {
  c.ReturnBool(Find(Parsed(c.StrRef(0), "JsonHas"), c.StrRef(1), "JsonHas") != nullptr);
}

const char* KindOf(const Json& v) {
  return v.is_string() ? "a string" : v.is_boolean() ? "a Boolean" : v.is_null() ? "null" : "a number";
}

void JsonKeysRoutine(HostCall& c) {
  const Json* v = Find(Parsed(c.StrRef(0), "JsonKeys"), c.StrRef(1), "JsonKeys");
  std::vector<std::string> keys;
  if (v && v->is_object()) {
    for (const auto& item : v->items()) keys.push_back(ToRun(item.key()));
  } else if (v) {
    Fail("JsonKeys", Quoted(c.StrRef(1)) + " is " + (v->is_array() ? "an array" : KindOf(*v)) + ", not an object");
  }
  ReturnStrings(c, keys);
}

void JsonCountRoutine(HostCall& c) {
  const Json* v = Find(Parsed(c.StrRef(0), "JsonCount"), c.StrRef(1), "JsonCount");
  if (v && !v->is_array() && !v->is_object())
    Fail("JsonCount", Quoted(c.StrRef(1)) + " is " + KindOf(*v) + ", not an array or object");
  c.ReturnInt(v ? static_cast<int64_t>(v->size()) : 0);
}

// Keys sorted as MapKeys gives them; numbers stay numbers.
void JsonFromMapRoutine(HostCall& c) {
  const Map& m = MapOf(c, c.Int(0), "JsonFromMap");
  std::vector<const std::pair<const std::string, MapValue>*> entries;
  for (const auto& e : m.entries) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  Json object = Json::object();
  for (const auto* e : entries) {
    if (e->second.isNumber) object[FromRun(e->first)] = e->second.number;
    else object[FromRun(e->first)] = FromRun(e->second.text);
  }
  c.ReturnStr(Printed(object));
}

void JsonQuoteRoutine(HostCall& c) { c.ReturnStr(Printed(Json(FromRun(c.StrRef(0))))); }

const qvm::HostRoutine kRoutines[] = {
    {"JSONGET", JsonGetRoutine},     {"JSONHAS", JsonHasRoutine},         {"JSONKEYS", JsonKeysRoutine},
    {"JSONCOUNT", JsonCountRoutine}, {"JSONFROMMAP", JsonFromMapRoutine}, {"JSONQUOTE", JsonQuoteRoutine},
};

}  // namespace

void RegisterJson(qvm::HostTable& t) { t.Add(kRoutines, std::size(kRoutines)); }

}  // namespace qunits
