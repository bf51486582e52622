// A text that copies share instead of each holding a string of its own: a
// message's data, which every copy of a broadcast shares in the boxes and
// the fan-out, and the stored form of a broadcast, noted once for every
// box's copy in the store's batch. It is never changed in place; appending
// makes a text of its own first.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace Vemora {

class SharedText {
 public:
  SharedText() = default;
  // A text of its own (the conversions let a plain string stand for one).
  SharedText(const std::string& text) : text_(make(std::string(text))) {}  // NOLINT
  SharedText(std::string&& text) : text_(make(std::move(text))) {}         // NOLINT
  SharedText(const char* text) : text_(make(std::string(text))) {}         // NOLINT

  const std::string& str() const { return text_ == nullptr ? none() : *text_; }
  operator const std::string&() const { return str(); }  // NOLINT
  bool empty() const { return str().empty(); }
  // Whether two texts are one and the same (not merely equal).
  bool sharedWith(const SharedText& other) const { return text_ == other.text_; }

  SharedText& operator+=(const std::string& more) {
    if (!more.empty()) text_ = make(str() + more);
    return *this;
  }
  bool operator==(const SharedText& other) const {
    return text_ == other.text_ || str() == other.str();
  }

 private:
  static std::shared_ptr<const std::string> make(std::string&& text) {
    if (text.empty()) return nullptr;
    return std::make_shared<const std::string>(std::move(text));
  }
  static const std::string& none() {
    static const std::string kNone;
    return kNone;
  }

  std::shared_ptr<const std::string> text_;
};

}  // namespace Vemora
