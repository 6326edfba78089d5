#pragma once

#include <cstdint>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace hearthold::base {

// One argument of format(): numbers, booleans, texts, errors and lists of those.
class FmtArg {
 public:
  enum class Kind { Int, Uint, Float, Bool, Text, Err, List };

  FmtArg(bool v) : kind_(Kind::Bool), b_(v) {}
  FmtArg(char v) : kind_(Kind::Text), text_(1, v) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> &&
             !std::is_same_v<T, bool>)
  FmtArg(T v) : kind_(Kind::Int), i_(static_cast<std::int64_t>(v)) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  FmtArg(T v) : kind_(Kind::Uint), u_(static_cast<std::uint64_t>(v)) {}
  FmtArg(double v) : kind_(Kind::Float), f_(v) {}
  FmtArg(float v) : kind_(Kind::Float), f_(v) {}
  FmtArg(const char* v) : kind_(Kind::Text), text_(v ? v : "") {}
  FmtArg(std::string_view v) : kind_(Kind::Text), text_(v) {}
  FmtArg(const std::string& v) : kind_(Kind::Text), text_(v) {}
  FmtArg(const Error& e) : kind_(Kind::Err), text_(e.message()), err_(e) {}
  template <std::ranges::input_range R>
    requires(!std::is_convertible_v<const R&, std::string_view>)
  FmtArg(const R& items) : kind_(Kind::List) {
    for (const auto& item : items) items_.emplace_back(item);
  }

  Kind kind() const { return kind_; }
  std::int64_t asInt() const { return i_; }
  std::uint64_t asUint() const { return u_; }
  double asFloat() const { return f_; }
  bool asBool() const { return b_; }
  const std::string& text() const { return text_; }
  const Error& error() const { return err_; }
  const std::vector<FmtArg>& items() const { return items_; }

 private:
  Kind kind_;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double f_ = 0;
  bool b_ = false;
  std::string text_;
  Error err_;
  std::vector<FmtArg> items_;
};

// printf-style formatting with the verbs the system's messages use:
//   %s text (an error's message), %d integer (%02d padded), %t true/false,
//   %v natural form (lists as "[a b c]"), %q quoted text (see quote), %w an error's
//   message, %x lower-case hex, %f/%.Nf floats, %% a percent sign.
// Width, "-" and "0" flags work as in printf. A missing argument prints "%!v(MISSING)".
std::string formatArgs(std::string_view fmt, const std::vector<FmtArg>& args);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
  return formatArgs(fmt, std::vector<FmtArg>{FmtArg(args)...});
}

// A new error from a format; when the format holds %w, the error argument it consumes
// becomes the cause, so hasCode/isNotExist still see through it.
Error errorfArgs(std::string_view fmt, const std::vector<FmtArg>& args);
template <class... Args>
Error errorf(std::string_view fmt, const Args&... args) {
  return errorfArgs(fmt, std::vector<FmtArg>{FmtArg(args)...});
}
// wrap(err, "설정 저장 실패: %w")
inline Error wrap(const Error& cause, std::string_view fmt) { return errorf(fmt, cause); }

// A text in double quotes with backslash escapes for quotes, backslashes and characters
// that are not printable; printable non-ASCII text (Korean) stays as it is. Invalid UTF-8
// bytes are written as \xNN.
std::string quote(std::string_view text);

}  // namespace hearthold::base
