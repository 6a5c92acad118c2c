/*
 * Converts between the Plist variant and libplist node trees, and reads and writes property-list
 * files with them. Reading loads the whole file, lets libplist parse XML or binary into a tree,
 * converts that tree recursively into Plist values and frees it. Writing builds a temporary tree
 * from a Plist, renders it as XML and frees it. Node types with no variant alternative are dropped
 * while reading, and plistText flattens values for the text dictionary.
 */
#include "zqbar/property_list.h"

#include <plist/plist.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace zq::zqbar {

Plist::Plist() = default;
Plist::Plist(Value v) : value(std::move(v)) {}
Plist::Plist(const Plist& other) = default;
Plist::Plist(Plist&& other) noexcept = default;
Plist& Plist::operator=(const Plist& other) = default;
Plist& Plist::operator=(Plist&& other) noexcept = default;
Plist::~Plist() = default;

namespace {

// Deleter so that a parsed or built tree is released with plist_free on every way out of scope.
struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

// Returns a new tree owned by the caller; each child node is handed to its parent container, so
// freeing the root releases the whole tree.
plist_t toNode(const Plist& p) {
  return std::visit(
      [](const auto& v) -> plist_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return plist_new_string(v.c_str());
        } else if constexpr (std::is_same_v<T, bool>) {
          return plist_new_bool(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          // Integers are stored as unsigned nodes: -1 becomes the largest uint64 value, and the
          // cast in fromNode turns it back into -1.
          return plist_new_uint(static_cast<uint64_t>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          return plist_new_real(v);
        } else if constexpr (std::is_same_v<T, PlistArray>) {
          plist_t a = plist_new_array();
          for (const auto& e : v) plist_array_append_item(a, toNode(e));
          return a;
        } else {
          plist_t d = plist_new_dict();
          // Keys are set in the order the PlistDict holds them.
          for (const auto& [k, e] : v) plist_dict_set_item(d, k.c_str(), toNode(e));
          return d;
        }
      },
      p.value);
}

// Returns none for node types without a variant alternative; arrays and dictionaries then skip
// such a child instead of failing as a whole.
std::optional<Plist> fromNode(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      // A missing string value becomes empty text; the copy that libplist hands out is released
      // with free.
      std::string text = s ? s : "";
      free(s);
      return Plist{text};
    }
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Plist{b != 0};
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return Plist{static_cast<int64_t>(u)};
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Plist{d};
    }
    case PLIST_ARRAY: {
      PlistArray a;
      for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
        if (auto e = fromNode(plist_array_get_item(node, i))) a.push_back(std::move(*e));
      }
      return Plist{std::move(a)};
    }
    case PLIST_DICT: {
      PlistDict d;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        // A null key marks the end of the dictionary.
        if (!key) break;
        std::string k = key;
        free(key);
        if (auto e = fromNode(value)) d.emplace_back(std::move(k), std::move(*e));
      }
      free(it);
      return Plist{std::move(d)};
    }
    default:
      return std::nullopt;  // dates and data are not used here
  }
}

}  // namespace

std::optional<Plist> readPlistFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  std::string bytes = buf.str();
  // An empty file is reported as not a property list instead of being passed to the parser.
  if (bytes.empty()) return std::nullopt;
  plist_t root = nullptr;
  // Parse success is judged only by whether a root node came back.
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  // Holds the tree until fromNode has copied everything it needs into Plist values.
  PlistHandle hold(root);
  return fromNode(root);
}

std::string plistToXML(const Plist& plist) {
  PlistHandle node(toNode(plist));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node.get(), &xml, &length);
  // The buffer is copied using the length libplist reports and then released with the library's
  // own free call.
  std::string out(xml ? xml : "", length);
  plist_to_xml_free(xml);
  return out;
}

bool writePlistFile(const std::string& path, const Plist& plist, bool atomically) {
  std::string xml = plistToXML(plist);
  // For prefs.plist in process 42 the data first goes to prefs.plist.tmp42, so an interrupted
  // write leaves the old file whole and concurrent processes use different temporaries.
  std::string target = atomically ? path + ".tmp" + std::to_string(getpid()) : path;
  {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << xml;
    // Flushing inside the block reports write errors before the stream closes and before any
    // rename.
    if (!out.flush()) return false;
  }
  // The rename replaces the old file in one step; if it fails, the temporary is deleted and the
  // old file stays as it was.
  if (atomically && std::rename(target.c_str(), path.c_str()) != 0) {
    std::remove(target.c_str());
    return false;
  }
  return true;
}

std::string plistText(const Plist& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "1" : "0";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          std::ostringstream out;
          // Default stream precision keeps six significant digits: 3.14159265 becomes "3.14159".
          out << v;
          return out.str();
        } else {
          // An array or dictionary becomes a complete XML document of that value.
          return plistToXML(Plist{v});
        }
      },
      value.value);
}

std::optional<std::map<std::string, std::string>> readTextDictionary(const std::string& path) {
  auto plist = readPlistFile(path);
  if (!plist) return std::nullopt;
  // A root that is not a dictionary counts as unreadable.
  auto* dict = std::get_if<PlistDict>(&plist->value);
  if (!dict) return std::nullopt;
  std::map<std::string, std::string> out;
  // A repeated key keeps its last value, and the map sorts keys instead of keeping the file's
  // order.
  for (const auto& [k, v] : *dict) out[k] = plistText(v);
  return out;
}

}  // namespace zq::zqbar
