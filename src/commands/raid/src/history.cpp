/*
 * Decodes a raid history in two stages, so that one damaged entry does not cost the rest. The
 * outer object is read first with its entries left as raw JSON; each list is then read entry by
 * entry. Failed entries are collected as texts and logged, while a text that fails as a whole
 * returns its error.
 */
#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "commands/raid/records.hpp"
#include "records/items.hpp"

namespace corvane::raid {
namespace {

// The history's shape, with the entries left unread.
struct RaidHistoryItems {
  std::vector<nlohmann::json> outgoing;
  std::vector<nlohmann::json> incoming;
};
auto json_mapping(records::tag<RaidHistoryItems>) {
  using namespace records::declare;
  return record<RaidHistoryItems>("RaidHistory", key_style::camel_case, field("outgoing", &RaidHistoryItems::outgoing),
                                  field("incoming", &RaidHistoryItems::incoming));
}

std::vector<RaidRecord> read_entries(std::vector<nlohmann::json> list, std::string_view name,
                                     std::vector<std::string>& skipped) {
  auto read = records::read_items_value<RaidRecord>(nlohmann::json(std::move(list)));
  // The list's name goes in front, since outgoing and incoming failures end up in the same vector.
  for (auto& error : read->skipped) skipped.push_back(std::string(name) + " " + error);
  return std::move(read->items);
}

}  // namespace

std::expected<RaidHistoryRead, std::string> read_raid_history(std::string_view text) {
  auto items = records::read_text<RaidHistoryItems>(text);
  if (!items) return std::unexpected(std::move(items.error()));
  RaidHistoryRead out;
  out.history.outgoing = read_entries(std::move(items->outgoing), kOutgoing, out.skipped);
  out.history.incoming = read_entries(std::move(items->incoming), kIncoming, out.skipped);
  for (const auto& error : out.skipped) log::module("raid")->warn("[Raid] Skipped a damaged raid history entry: {}", error);
  return out;
}

}  // namespace corvane::raid
