/*
 * Turns header names into canonical case and stores values under them, so "x-a" and "X-A" end up
 * in the same entry.
 */
#include "tessel/header.h"

#include <algorithm>

namespace zq::tessel {

namespace {
bool tokenByte(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}
}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  if (!std::all_of(name.begin(), name.end(), [](char c) { return tokenByte(static_cast<unsigned char>(c)); }))
    return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // Example "x-mrv-TOKEN": x becomes X, "mrv" stays lower, M follows '-', then "OKEN" is
    // lowered, giving "X-Mrv-Token".
    upper = c == '-';
  }
  return out;
}

// Set replaces every earlier value with this one; Add appends to them.
void Header::Set(std::string_view name, std::string value) { entries_[CanonicalHeaderKey(name)] = {std::move(value)}; }

void Header::Add(std::string_view name, std::string value) {
  entries_[CanonicalHeaderKey(name)].push_back(std::move(value));
}

}  // namespace zq::tessel
