#pragma once
// Look-ups in the module bus's keyed tables (pending and stored envelopes, registered
// requests, cached records), in the module_result idiom: the entry copied out, or
// kNotFound with `out` untouched. The caller holds the table's lock.

#include <cstdint>
#include <utility>

#include "modules/module_result.h"

namespace rv {

template <class Table, class Key, class Value>
int32_t copyEntry(const Table& table, const Key& key, Value& out) {
  const auto it = table.find(key);
  if (it == table.end()) return module_result::kNotFound;
  out = it->second;
  return module_result::kOk;
}

// As copyEntry, and the entry leaves the table.
template <class Table, class Key, class Value>
int32_t takeEntry(Table& table, const Key& key, Value& out) {
  const auto it = table.find(key);
  if (it == table.end()) return module_result::kNotFound;
  out = std::move(it->second);
  table.erase(it);
  return module_result::kOk;
}

}  // namespace rv
