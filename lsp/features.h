#pragma once
// The answers about one document: completion, signature help, hover,
// definition, references, highlights, symbols and rename. Each takes the
// request's params and gives its result as the protocol spells it.

#include <string>

#include <nlohmann/json.hpp>

#include "lsp/document.h"

namespace quarn::lsp {

struct ClientTraits {
  Encoding encoding = Encoding::Utf16;
  bool snippets = false;
  bool markdown = true;
  bool hierarchicalSymbols = false;
};

// A request that cannot be answered (bad params, a refused rename).
struct RequestError {
  int code;
  std::string message;
};

nlohmann::json RangeJson(const Document& doc, std::uint32_t from, std::uint32_t to, Encoding encoding);

nlohmann::json Completion(const Document& doc, Position at, const ClientTraits& client);
nlohmann::json SignatureHelp(const Document& doc, Position at, const ClientTraits& client);
nlohmann::json Hover(const Document& doc, Position at, const ClientTraits& client);
nlohmann::json Definition(const Document& doc, const std::string& uri, Position at, const ClientTraits& client);
nlohmann::json References(const Document& doc, const std::string& uri, Position at, bool withDeclaration,
                          const ClientTraits& client);
nlohmann::json Highlights(const Document& doc, Position at, const ClientTraits& client);
nlohmann::json DocumentSymbols(const Document& doc, const std::string& uri, const ClientTraits& client);
nlohmann::json PrepareRename(const Document& doc, Position at, const ClientTraits& client);
// Throws RequestError for a name that cannot be given.
nlohmann::json Rename(const Document& doc, const std::string& uri, Position at, const std::string& newName,
                      const ClientTraits& client);

}  // namespace quarn::lsp
