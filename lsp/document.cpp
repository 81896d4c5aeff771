/*
 * Converts between byte offsets in a UTF-8 text and the client's line and character pairs. The
 * lookups rest on lineStarts_, which IndexLines rebuilds; the constructor, Replace and ReplaceAll
 * call it once text_ is set. OffsetAt, PositionAt and OffsetOfRowCol find a line's start there and
 * clamp within that line, so input out of range lands on the nearest end. GetOutline builds the
 * outline on first need and keeps it until the text changes.
 */
#include "lsp/document.h"

#include <algorithm>

namespace quarn::lsp {

int Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xC0 && lead < 0xE0) return 2;
  return 1;
}

int Utf16Length(const std::string& text) {
  int units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const int n = Utf8SequenceLength(static_cast<unsigned char>(text[i]));
    // Four bytes encode a code point above U+FFFF, a surrogate pair in UTF-16: "a€😀" is 1 + 1 + 2
    // = 4 units from 8 bytes.
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

Document::Document(std::string text, int version) : text_(std::move(text)), version_(version) { IndexLines(); }

void Document::IndexLines() {
  lineStarts_.assign(1, 0);
  for (std::uint32_t i = 0; i < text_.size(); ++i) {
    const char c = text_[i];
    if (c == '\r') {
      if (i + 1 < text_.size() && text_[i + 1] == '\n') ++i;
    } else if (c != '\n') {
      continue;
    }
    lineStarts_.push_back(i + 1);
  }
  // The outline's offsets belong to the old text. A reference got from GetOutline before a change
  // must not be used after it.
  outline_.reset();
}

namespace {

// The end of line `line`'s text, before its line break.
std::uint32_t LineEnd(const std::string& text, const std::vector<std::uint32_t>& starts, int line) {
  std::uint32_t end =
      line + 1 < static_cast<int>(starts.size()) ? starts[line + 1] : static_cast<std::uint32_t>(text.size());
  while (end > starts[line] && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  return end;
}

}  // namespace

std::uint32_t Document::OffsetAt(Position p, Encoding encoding) const {
  if (p.line < 0) return 0;
  if (p.line >= LineCount()) return static_cast<std::uint32_t>(text_.size());
  const std::uint32_t start = lineStarts_[p.line];
  const std::uint32_t end = LineEnd(text_, lineStarts_, p.line);
  if (p.character <= 0) return start;
  if (encoding == Encoding::Utf8) return std::min(end, start + static_cast<std::uint32_t>(p.character));
  std::uint32_t i = start;
  int units = 0;
  // A position inside a surrogate pair moves past the whole character: character 1 in "😀" gives
  // offset 4, never the middle of a sequence.
  while (i < end && units < p.character) {
    const int n = Utf8SequenceLength(static_cast<unsigned char>(text_[i]));
    units += n == 4 ? 2 : 1;
    i = std::min(end, i + n);
  }
  return i;
}

Position Document::PositionAt(std::uint32_t offset, Encoding encoding) const {
  offset = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(text_.size()));
  const auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
  const int line = static_cast<int>(it - lineStarts_.begin()) - 1;
  const std::uint32_t start = lineStarts_[line];
  const std::uint32_t end = std::min(offset, LineEnd(text_, lineStarts_, line));
  if (encoding == Encoding::Utf8) return {line, static_cast<int>(end - start)};
  int units = 0;
  for (std::uint32_t i = start; i < end;) {
    const int n = Utf8SequenceLength(static_cast<unsigned char>(text_[i]));
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return {line, units};
}

std::uint32_t Document::OffsetOfRowCol(int row, int col) const {
  if (row < 1) return 0;
  if (row > LineCount()) return static_cast<std::uint32_t>(text_.size());
  const std::uint32_t start = lineStarts_[row - 1];
  const std::uint32_t end = LineEnd(text_, lineStarts_, row - 1);
  return std::min(end, start + static_cast<std::uint32_t>(std::max(col, 1) - 1));
}

void Document::Replace(Position from, Position to, const std::string& text, Encoding encoding, int version) {
  std::uint32_t a = OffsetAt(from, encoding);
  std::uint32_t b = OffsetAt(to, encoding);
  if (b < a) std::swap(a, b);
  text_.replace(a, b - a, text);
  version_ = version;
  IndexLines();
}

void Document::ReplaceAll(std::string text, int version) {
  text_ = std::move(text);
  version_ = version;
  IndexLines();
}

const Outline& Document::GetOutline() const {
  if (!outline_) outline_ = std::make_shared<const Outline>(BuildOutline(text_));
  return *outline_;
}

}  // namespace quarn::lsp
