// TextLines: the lines of a text, one at a time, numbered from 1.
//
// A line ends at '\n' or at the end of the text; a '\r' before the '\n'
// is not part of the line. A text that ends with '\n' has no empty last
// line.
#pragma once

#include <cstddef>
#include <string_view>

namespace urldb::rules {

class TextLines {
 public:
  explicit TextLines(std::string_view text) : text_(text) {}

  // The next line into `line`; false once the text is used up.
  bool next(std::string_view& line) {
    if (at_ >= text_.size()) return false;
    size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(at_, end - at_);
    at_ = end + 1;
    ++number_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

  // The number of the line `next` gave last (0 before the first).
  size_t number() const { return number_; }

 private:
  std::string_view text_;
  size_t at_ = 0;
  size_t number_ = 0;
};

}  // namespace urldb::rules
