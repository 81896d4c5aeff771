#pragma once
// One open document: its text as the client sent it (UTF-8), its lines,
// and the conversion between byte offsets and the client's positions.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lsp/outline.h"

namespace quarn::lsp {

// How the client counts a position's character: UTF-16 code units (the
// protocol's default) or UTF-8 bytes.
enum class Encoding : std::uint8_t { Utf16, Utf8 };

struct Position {
  int line = 0;
  int character = 0;
};

class Document {
 public:
  Document(std::string text, int version);

  const std::string& Text() const { return text_; }
  int Version() const { return version_; }
  int LineCount() const { return static_cast<int>(lineStarts_.size()); }

  // The byte offset of a client position; positions past a line's end or
  // the text's end are taken as that end.
  std::uint32_t OffsetAt(Position p, Encoding encoding) const;
  Position PositionAt(std::uint32_t offset, Encoding encoding) const;
  // The byte offset of a compiler position (1-based row, 1-based byte column).
  std::uint32_t OffsetOfRowCol(int row, int col) const;

  // Replaces the bytes between two positions (a whole-text change when
  // `whole` is set), and takes the new version.
  void Replace(Position from, Position to, const std::string& text, Encoding encoding, int version);
  void ReplaceAll(std::string text, int version);

  // The declarations and uses of the current text, made on first need.
  const Outline& GetOutline() const;

 private:
  void IndexLines();

  std::string text_;
  int version_ = 0;
  std::vector<std::uint32_t> lineStarts_;
  mutable std::shared_ptr<const Outline> outline_;
};

// The length of the UTF-8 sequence that starts with byte `lead` (1 for a
// byte that starts none, so that every byte is counted once).
int Utf8SequenceLength(unsigned char lead);

// The UTF-16 length of a UTF-8 text.
int Utf16Length(const std::string& text);

}  // namespace quarn::lsp
