/*
 * Provides the single category for text-only errors; its message is just "error", since the words
 * live in Error's own text.
 */
#include "util/error.h"

namespace zq {

namespace {
class TextCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "zq"; }
  std::string message(int) const override { return "error"; }
};
}  // namespace

const boost::system::error_category& textErrorCategory() {
  static const TextCategory category;
  return category;
}

}  // namespace zq
