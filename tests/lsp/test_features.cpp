// The answers about a script's text, one request kind after another, on
// one fixture that has records, arrays of records, routines with
// parameters and locals, and Cyrillic text.

#include <gtest/gtest.h>

#include <algorithm>

#include "lsp/lsp_client.h"

namespace {

using lsptest::At;
using lsptest::Client;
using lsptest::json;
using lsptest::Pos;

// QUARN_BIN_DIR has to be a string literal supplied by the build, because it is joined to the file
// name at compile time.
const std::string kQnc = QUARN_BIN_DIR "/qnc";
const std::string kUri = "file:///work/f.qn";

// Lines are numbered from 0 in the comments.
const char kScript[] =
    "program Demo;\n"                          // 0
    "type\n"                                   // 1
    "  TPoint = record\n"                      // 2
    "    X, Y: Integer;\n"                     // 3
    "    Name: string;\n"                      // 4
    "  end;\n"                                 // 5
    "  TList = array of TPoint;\n"             // 6
    "const\n"                                  // 7
    "  Limit = 10;\n"                          // 8
    "var\n"                                    // 9
    "  P: TPoint;\n"                           // 10
    "  L: TList;\n"                            // 11
    "  Count: Integer;\n"                      // 12
    "\n"                                       // 13
    "function Sum(a, b: Integer): Integer;\n"  // 14
    "var Total: Integer;\n"                    // 15
    "begin\n"                                  // 16
    "  Total := a + b;\n"                      // 17
    "  Result := Total;\n"                     // 18
    "end;\n"                                   // 19
    "\n"                                       // 20
    "begin\n"                                  // 21
    "  P.X := 1;\n"                            // 22
    "  L[0].Name := 'Привет';\n"               // 23
    "  Count := Sum(P.X, Limit);\n"            // 24
    "  WriteLn(Copy('Привет', 1, 2));\n"       // 25
    "  \n"                                     // 26
    "end.\n";                                  // 27

// gtest makes a new fixture object for each test, so each one starts its own server with the
// unedited script, and edits cannot leak from one test to another.
class LspFeatures : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two capabilities are announced because tests below rely on them: snippets with a caret
    // mark in completion, and symbols nested as children. Waiting for the first diagnostics also
    // proves that the script compiles before a test starts to change it.
    client_.Initialize({{"textDocument",
                         {{"completion", {{"completionItem", {{"snippetSupport", true}}}}},
                          {"documentSymbol", {{"hierarchicalDocumentSymbolSupport", true}}}}}});
    client_.Open(kUri, kScript);
    ASSERT_TRUE(client_.Diagnostics(kUri)["diagnostics"].empty());
  }
  // Completion at a place after typing `typed` there (the fixture's line 26).
  std::vector<std::string> LabelsAfter(const std::string& typed, int line = 26) {
    // The text starts at column 2, behind the indentation, so the caret belongs at 2 plus its
    // length. size() counts bytes, which equals the column for ASCII text only.
    Edit(line, typed);
    const json answer = client_.Request("textDocument/completion", At(kUri, line, 2 + static_cast<int>(typed.size())));
    std::vector<std::string> labels;
    for (const json& item : answer["result"]["items"]) labels.push_back(item["label"]);
    return labels;
  }
  json ItemAfter(const std::string& typed, const std::string& label) {
    Edit(26, typed);
    const json answer = client_.Request("textDocument/completion", At(kUri, 26, 2 + static_cast<int>(typed.size())));
    for (const json& item : answer["result"]["items"])
      if (item["label"] == label) return item;
    return json();
  }
  // Replaces the line from column 2 to its end: the protocol takes a column beyond the line, here
  // 200, as the line end. Successive edits of one line therefore replace each other instead of
  // piling up. The version is raised before sending, so the first edit carries 2, after the 1 sent
  // by Open.
  void Edit(int line, const std::string& text) {
    client_.Notify(
        "textDocument/didChange",
        {{"textDocument", {{"uri", kUri}, {"version", ++version_}}},
         {"contentChanges", {{{"range", {{"start", Pos(line, 2)}, {"end", Pos(line, 200)}}}, {"text", text}}}}});
  }
  // Members of extra are merged into the usual document and position. Just the result is returned,
  // so an error answer also reads as null here; a test that must see the error itself calls
  // Request directly.
  json Ask(const std::string& method, int line, int character, json extra = json::object()) {
    json params = At(kUri, line, character);
    params.update(extra);
    return client_.Request("textDocument/" + method, params)["result"];
  }
  static bool Has(const std::vector<std::string>& labels, const std::string& label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  }

  Client client_{kQnc};
  int version_ = 1;
};

TEST_F(LspFeatures, CompletionOffersWhatIsInScope) {
  const std::vector<std::string> all = LabelsAfter("");
  for (const char* label :
       {"P", "L", "Count", "Limit", "TPoint", "Sum", "CopyFile", "WriteLn", "IntToStr", "Integer", "begin", "while"})
    EXPECT_TRUE(Has(all, label)) << label;
  // A routine's locals and parameters are not visible in the main block.
  EXPECT_FALSE(Has(all, "Total"));
  EXPECT_FALSE(Has(all, "a"));
  // Matching by substring as well as prefix.
  const std::vector<std::string> line = LabelsAfter("Line");
  EXPECT_TRUE(Has(line, "AddLineToFile"));
  EXPECT_TRUE(Has(line, "GetTextFileLinesCount"));
  EXPECT_FALSE(Has(line, "CopyFile"));

  // The item is found from an unfinished name, and its detail must show the full declaration with
  // parameter names, not just the label.
  const json copyFile = ItemAfter("CopyF", "CopyFile");
  EXPECT_EQ(copyFile["detail"], "procedure CopyFile(Source: string; Destination: string; FailIfExists: Boolean);");
  EXPECT_NE(copyFile["documentation"]["value"].get<std::string>().find("Copies the file Source to Destination"),
            std::string::npos);
  // Templates come as snippets with the caret's place.
  const json cases = ItemAfter("cas", "cases");
  // In the protocol, 2 marks the text as a snippet; without it an editor would insert $0 literally
  // instead of placing the caret there.
  EXPECT_EQ(cases["insertTextFormat"], 2);
  EXPECT_NE(cases["insertText"].get<std::string>().find("case $0 of"), std::string::npos);
}

TEST_F(LspFeatures, CompletionInsideARoutineSeesItsNames) {
  const json answer = Ask("completion", 17, 2);
  std::vector<std::string> labels;
  for (const json& item : answer["items"]) labels.push_back(item["label"]);
  for (const char* label : {"Total", "a", "b", "Result", "P"}) EXPECT_TRUE(Has(labels, label)) << label;
}

TEST_F(LspFeatures, CompletionAfterADotOffersTheFields) {
  struct Case {
    std::string typed;
    std::vector<std::string> labels;
  };
  // Whole lists are compared, so the order counts as well: fields come as declared. L[Count] has
  // to be resolved through the array to its element type, although the text is an unfinished
  // statement. An empty list means that nothing else is offered in place of fields.
  const Case cases[] = {
      {"P.", {"X", "Y", "Name"}},
      {"L[Count].", {"X", "Y", "Name"}},
      {"P.Na", {"Name"}},
      {"Count.", {}},  // an Integer has no fields
      {"Limit.", {}},
      {"Unknown.", {}},
  };
  for (const Case& k : cases) EXPECT_EQ(LabelsAfter(k.typed), k.labels) << k.typed;
}

// Wri would match WriteLn in ordinary code, so an empty list shows that the place was recognised.
// The string and the brace comment are left unclosed, as they are while someone is typing.
TEST_F(LspFeatures, NothingToCompleteInCommentsAndStrings) {
  EXPECT_TRUE(LabelsAfter("// Wri").empty());
  EXPECT_TRUE(LabelsAfter("WriteLn('Wri").empty());
  EXPECT_TRUE(LabelsAfter("{ Wri").empty());
}

TEST_F(LspFeatures, SignatureHelpWithTheActiveParameter) {
  struct Case {
    std::string typed;
    std::string label;
    int active;
  };
  // Commas count for the innermost call that is still open. In the third case Sum(1, 2) is closed,
  // so its comma is ignored and the two commas of Copy give 2. In the fourth Sum is still open, so
  // its signature is shown, with 1 for its single comma.
  const Case cases[] = {
      {"Copy(", "function Copy(s: string; iFrom: LongInt; iCount: LongInt): string;", 0},
      {"Copy('Привет', ", "function Copy(s: string; iFrom: LongInt; iCount: LongInt): string;", 1},
      {"Copy('a', Sum(1, 2), ", "function Copy(s: string; iFrom: LongInt; iCount: LongInt): string;", 2},
      {"Copy('a', Sum(1, ", "function Sum(a: Integer; b: Integer): Integer", 1},
  };
  for (const Case& k : cases) {
    Edit(26, k.typed);
    // Turns a byte length into a column. The six Cyrillic letters take two bytes each in UTF-8 but
    // one UTF-16 unit, so 6 is subtracted: the second case has 21 bytes, and the caret stands at 2
    // + 21 - 6 = 17.
    const json help = Ask("signatureHelp", 26,
                          2 + static_cast<int>(json(k.typed).get<std::string>().size()) -
                              (k.typed.find("Привет") != std::string::npos ? 6 : 0));
    ASSERT_FALSE(help.is_null()) << k.typed;
    EXPECT_EQ(help["signatures"][0]["label"], k.label) << k.typed;
    EXPECT_EQ(help["activeParameter"], k.active) << k.typed;
  }
  // The active parameter's place in the label.
  Edit(26, "Sum(1, ");
  const json sum = Ask("signatureHelp", 26, 9);
  const std::string label = sum["signatures"][0]["label"];
  // A parameter is given as a pair of offsets into the signature label, start included and end
  // excluded. For b they are 25 and 35, so the substring takes 10 characters from 25.
  const json range = sum["signatures"][0]["parameters"][1]["label"];
  EXPECT_EQ(label.substr(range[0], range[1].get<int>() - range[0].get<int>()), "b: Integer");
  Edit(26, "");
  EXPECT_TRUE(Ask("signatureHelp", 26, 2).is_null());
}

TEST_F(LspFeatures, HoverShowsDeclarationsAndReferenceText) {
  // Column 11 lies inside Copy, which begins at column 10 behind WriteLn and its parenthesis. For
  // a built-in routine the hover must carry the reference text as well as the declaration.
  const std::string copy = Ask("hover", 25, 11)["contents"]["value"];  // Copy
  EXPECT_NE(copy.find("function Copy("), std::string::npos);
  EXPECT_NE(copy.find("iCount characters of s"), std::string::npos);
  EXPECT_EQ(Ask("hover", 24, 3)["contents"]["value"], "```quarn\nvar Count: Integer\n```");
  EXPECT_EQ(Ask("hover", 22, 4)["contents"]["value"], "```quarn\n(field) X: Integer\n```");
  // The name a stands at column 11, so column 12 is the place just behind it: a caret at the end
  // of a name still finds it.
  EXPECT_EQ(Ask("hover", 17, 12)["contents"]["value"], "```quarn\n(parameter) a: Integer\n```");
  EXPECT_TRUE(Ask("hover", 0, 0).is_null());  // `program` is no name
}

TEST_F(LspFeatures, DefinitionReferencesAndHighlights) {
  // Sum's parameter a, used on line 17.
  EXPECT_EQ(Ask("definition", 17, 12)["range"]["start"], Pos(14, 13));
  // The field Name through an array element: after a Cyrillic string on its line.
  EXPECT_EQ(Ask("definition", 23, 8)["range"]["start"], Pos(4, 4));
  EXPECT_TRUE(Ask("definition", 25, 4).is_null());  // WriteLn is no script name

  const json refs = Ask("references", 12, 3, {{"context", {{"includeDeclaration", true}}}});
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0]["range"]["start"], Pos(12, 2));
  EXPECT_EQ(refs[1]["range"]["start"], Pos(24, 2));
  EXPECT_EQ(Ask("references", 12, 3, {{"context", {{"includeDeclaration", false}}}}).size(), 1u);

  const json marks = Ask("documentHighlight", 17, 3);  // Total: declared, written, read
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0]["kind"], 1);
  EXPECT_EQ(marks[1]["kind"], 3);
  EXPECT_EQ(marks[2]["kind"], 2);
}

TEST_F(LspFeatures, DocumentSymbolsWithTheirRanges) {
  const json symbols = client_.Request("textDocument/documentSymbol", {{"textDocument", {{"uri", kUri}}}})["result"];
  std::vector<std::string> names;
  for (const json& s : symbols) names.push_back(s["name"]);
  // The outline follows the order of the source. Parameters and locals of Sum must not appear at
  // this level; they are its children, checked below.
  EXPECT_EQ(names, (std::vector<std::string>{"TPoint", "TList", "Limit", "P", "L", "Count", "Sum"}));
  const json& point = symbols[0];
  EXPECT_EQ(point["kind"], 23);
  EXPECT_EQ(point["range"]["start"], Pos(2, 2));
  EXPECT_EQ(point["range"]["end"], Pos(5, 5));
  EXPECT_EQ(point["children"].size(), 3u);
  const json& sum = symbols[6];
  EXPECT_EQ(sum["kind"], 12);
  EXPECT_EQ(sum["range"]["start"], Pos(14, 0));
  EXPECT_EQ(sum["range"]["end"], Pos(19, 4));
  // Parameters come before locals, and the implicit Result is not listed.
  std::vector<std::string> locals;
  for (const json& s : sum["children"]) locals.push_back(s["name"]);
  EXPECT_EQ(locals, (std::vector<std::string>{"a", "b", "Total"}));
}

TEST_F(LspFeatures, RenameTheScriptsOwnNames) {
  const json prepared = Ask("prepareRename", 10, 2);
  EXPECT_EQ(prepared["placeholder"], "P");
  const json edit = Ask("rename", 10, 2, {{"newName", "Point"}});
  const json& edits = edit["changes"][kUri];
  ASSERT_EQ(edits.size(), 3u);  // the declaration and two uses
  EXPECT_EQ(edits[2]["range"]["start"], Pos(24, 15));
  EXPECT_EQ(edits[2]["newText"], "Point");
  // A field renamed through an array element's access.
  EXPECT_EQ(Ask("rename", 4, 5, {{"newName", "Title"}})["changes"][kUri].size(), 2u);

  struct Refused {
    int line, character;
    std::string name;
  };
  // One reason for each refusal: a reserved word, a name that starts with a digit, a name already
  // declared in the script, a built-in routine, a field that differs from X just in case, and the
  // implicit Result.
  for (const Refused& r : {Refused{10, 2, "begin"}, Refused{10, 2, "9lives"}, Refused{10, 2, "Count"},
                           Refused{25, 4, "Print"}, Refused{4, 5, "x"}, Refused{18, 3, "Value"}}) {
    json params = At(kUri, r.line, r.character);
    params["newName"] = r.name;
    EXPECT_TRUE(client_.Request("textDocument/rename", params).contains("error")) << r.name;
  }
}

}  // namespace

namespace {

// A unit's routines and types exist where the script uses the unit, and
// the unit names are offered after `uses`.
TEST(LspUnits, RoutinesOfTheUnitsAScriptUses) {
  Client c(kQnc);
  c.Initialize();
  const std::string with = "file:///work/units.qn", without = "file:///work/plain.qn";
  // Both documents are open on the same server at once, so the checks below also show that the
  // units one script uses do not spill over into the other.
  c.Open(with, "uses Strings;\nvar Parts: TStringArray;\nbegin\n  \nend.\n");
  c.Open(without, "begin\n  \nend.\n");
  const auto labels = [&c](const std::string& uri, int line, int character) {
    std::vector<std::string> out;
    const json answer = c.Request("textDocument/completion", At(uri, line, character));
    if (!answer.contains("result")) ADD_FAILURE() << answer.dump();
    for (const json& item : answer["result"]["items"]) out.push_back(item["label"]);
    return out;
  };
  const auto has = [](const std::vector<std::string>& v, const char* s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  const std::vector<std::string> used = labels(with, 3, 2);
  EXPECT_TRUE(has(used, "Split"));
  EXPECT_TRUE(has(used, "TStringArray"));
  EXPECT_FALSE(has(used, "ListFolder"));  // Folders is not used
  const std::vector<std::string> plain = labels(without, 1, 2);
  EXPECT_FALSE(has(plain, "Split"));
  EXPECT_TRUE(has(plain, "WriteLn"));

  // A change without a range replaces the whole document. The new text is broken on purpose in two
  // places, an unfinished uses list and an open call.
  c.Notify("textDocument/didChange", {{"textDocument", {{"uri", with}, {"version", 2}}},
                                      {"contentChanges", {{{"text", "uses Strings, \nbegin\n  Split(\nend.\n"}}}}});
  // Column 14 is the end of the first line, behind the comma and the space. Here unit names are
  // wanted, not routines.
  const std::vector<std::string> units = labels(with, 0, 14);
  EXPECT_TRUE(has(units, "Folders"));
  EXPECT_TRUE(has(units, "Json"));
  EXPECT_FALSE(has(units, "Strings"));  // named already
  EXPECT_FALSE(has(units, "WriteLn"));
  // Column 8 is directly behind the open parenthesis of Split. The check on the label compares its
  // beginning: rfind limited to position 0 returns 0 just when the text starts there.
  const json help = c.Request("textDocument/signatureHelp", At(with, 2, 8))["result"];
  ASSERT_FALSE(help.is_null());
  EXPECT_EQ(help["signatures"][0]["label"].get<std::string>().rfind("function Split(", 0), 0u);
}

}  // namespace

namespace {

// Inside `with R do` the fields of R are names: completed, found, renamed.
TEST(LspWith, FieldsOfAWithRecordAreNames) {
  Client c(kQnc);
  c.Initialize();
  const std::string uri = "file:///work/with.qn";
  c.Open(uri,
         "type TUser = record Name: string; Uid: Integer; end;\n"  // 0
         "var U: TUser; Name: string;\n"                           // 1
         "begin\n"                                                 // 2
         "  with U do begin\n"                                     // 3
         "    Uid := 1;\n"                                         // 4
         "    \n"                                                  // 5
         "  end;\n"                                                // 6
         "  Name := 'outside';\n"                                  // 7
         "end.\n");
  ASSERT_TRUE(c.Diagnostics(uri)["diagnostics"].empty());
  // Uid is U's field; the global Name is hidden inside the block only.
  EXPECT_EQ(c.Request("textDocument/definition", At(uri, 4, 5))["result"]["range"]["start"], Pos(0, 34));
  EXPECT_EQ(c.Request("textDocument/definition", At(uri, 7, 3))["result"]["range"]["start"], Pos(1, 14));
  std::vector<std::string> labels;
  const json completion = c.Request("textDocument/completion", At(uri, 5, 4));
  // Kind 5 is a field in the protocol. Filtering by it leaves out the other names in scope, so the
  // list must hold exactly the record's two fields, in declaration order.
  for (const json& item : completion["result"]["items"])
    if (item["kind"] == 5) labels.push_back(item["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Name", "Uid"}));
  json params = At(uri, 0, 36);
  params["newName"] = "Id";
  EXPECT_EQ(c.Request("textDocument/rename", params)["result"]["changes"][uri].size(), 2u);
}

}  // namespace
