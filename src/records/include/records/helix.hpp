#pragma once
// Every Helix reply is read through one envelope: its only declared key is
// `data`, a required list. Paging and every other key are ignored, so a
// reply yields its first page only. Each envelope is named after its
// element, for example
//   using TwitchUserResponse = records::helix_envelope<TwitchUser, "TwitchUserResponse">;
#include <vector>

#include "records/declare.hpp"
#include "records/fixed_name.hpp"

namespace corvane::records {

template <class T, fixed_name Name>
struct helix_envelope {
  std::vector<T> data;
  bool operator==(const helix_envelope&) const = default;
};

template <class T, fixed_name Name>
auto json_mapping(tag<helix_envelope<T, Name>>) {
  using namespace declare;
  using E = helix_envelope<T, Name>;
  return record<E>(Name.view(), key_style::snake_case, field("data", &E::data));
}

}  // namespace corvane::records
