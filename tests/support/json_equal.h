// Structural equality of two JSON trees, for the tests and the fuzz targets of the reader
// and the writer in generator/json.h: numbers by value, object members by key whatever
// their order. Works with a list of pairs still to compare, so deep trees need no deep
// stack.
#pragma once

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json.h"

namespace rw::test_support {

inline bool jsonEqual(const json::Value& a, const json::Value& b) {
  std::vector<std::pair<const json::Value*, const json::Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind != y->kind) return false;
    switch (x->kind) {
      case json::Kind::Null:
        break;
      case json::Kind::Bool:
        if (x->boolValue != y->boolValue) return false;
        break;
      case json::Kind::Number:
        if (x->numberValue != y->numberValue) return false;
        break;
      case json::Kind::String:
        if (x->stringValue != y->stringValue) return false;
        break;
      case json::Kind::Array:
        if (x->items.size() != y->items.size()) return false;
        for (std::size_t i = 0; i < x->items.size(); ++i)
          pending.emplace_back(&x->items[i], &y->items[i]);
        break;
      case json::Kind::Object: {
        if (x->members.size() != y->members.size()) return false;
        std::unordered_map<std::string_view, const json::Value*> byKey;
        byKey.reserve(y->members.size());
        for (const json::Member& m : y->members)
          byKey.emplace(m.key, &m.value);
        for (const json::Member& m : x->members) {
          auto found = byKey.find(m.key);
          if (found == byKey.end()) return false;
          pending.emplace_back(&m.value, found->second);
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace rw::test_support
