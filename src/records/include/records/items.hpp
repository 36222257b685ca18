#pragma once
// Lists read one item at a time, for lists where one damaged item must not
// cost the rest: history files (their owner would overwrite the whole file on
// the next save) and service replies that mix item kinds (a Spotify queue can
// hold podcast episodes among tracks).
//
//   read_items<T>(text)     a JSON array text; fails only when the text is not
//                           an array; bad items are skipped, each with its error
//   skipping_list<T>        a field type: reads like std::vector<T> but leaves
//                           out items that do not read; writes every item
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/codec.hpp"

namespace corvane::records {

template <class T>
struct item_list {
  std::vector<T> items;
  // "item <index>: <error>" for each item left out.
  std::vector<std::string> skipped;
};

template <class T, class S>
item_list<T> read_each_item(const S& array) {
  item_list<T> out;
  const std::size_t n = array.size();
  out.items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    T item{};
    std::string err;
    if (codec<T>::read(array.item(i), item, err))
      out.items.push_back(std::move(item));
    else
      out.skipped.push_back("item " + std::to_string(i) + ": " + err);
  }
  return out;
}

template <class T>
std::expected<item_list<T>, std::string> read_items(std::string_view text) {
  auto tree = parse_text(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  const text_source s(*tree);
  if (s.type() != kind::array) return std::unexpected(invalid_type(s, "a sequence"));
  return read_each_item<T>(s);
}

template <class T>
std::expected<item_list<T>, std::string> read_items_value(const nlohmann::json& value) {
  const json_source s(value);
  if (s.type() != kind::array) return std::unexpected(invalid_type(s, "a sequence"));
  return read_each_item<T>(s);
}

template <class T>
struct skipping_list : std::vector<T> {
  using std::vector<T>::vector;
  skipping_list() = default;
  skipping_list(std::vector<T> v) : std::vector<T>(std::move(v)) {}
};

template <class T>
struct codec<skipping_list<T>> {
  template <class S>
  static bool read(const S& s, skipping_list<T>& out, std::string& err) {
    if (s.type() != kind::array) return err = invalid_type(s, "a sequence"), false;
    out = skipping_list<T>(std::move(read_each_item<T>(s).items));
    return true;
  }
  template <class J>
  static J write(const skipping_list<T>& v) {
    return codec<std::vector<T>>::template write<J>(v);
  }
};

}  // namespace corvane::records
