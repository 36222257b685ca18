/*
 * Reads and switches the filters of a source and fetches a small picture of it, each with one OBS
 * request whose answer is turned into a typed result or an error text. The two filter functions
 * need the connected flag in AppState to be set; the screenshot takes no state and goes straight
 * to the request.
 */
#include "commands/obs/obs_commands.hpp"
#include "requests/request_helpers.hpp"

namespace corvane::obs {

using namespace request_helpers;

// ---- filters and screenshot ---------------------------------------------------

fw::Task<std::vector<ObsFilter>> get_source_filters(std::string source_name, std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  json data = {{"sourceName", source_name}};
  auto op = request_or("GetSourceFilterList", "Failed to get source filters", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  std::vector<ObsFilter> filters;
  // An answer without a filter array is not an error: the result is then an empty list.
  if (const json* list = member(data_of(*d), "filters"); list && list->is_array()) {
    for (const auto& f : *list) {
      auto name = text_of(f, "filterName");
      auto kind = text_of(f, "filterKind");
      auto index = int_of(f, "filterIndex");
      const json* enabled = member(f, "filterEnabled");
      // An entry that lacks a field or has one of the wrong type is left out, so one odd filter
      // does not fail the whole list.
      if (!name || !kind || !index || !enabled || !enabled->is_boolean()) continue;
      // Keeps the low 32 bits of the index: 4294967295 becomes -1.
      filters.push_back({*name, *kind, static_cast<std::int32_t>(static_cast<std::uint32_t>(*index)), enabled->get<bool>()});
    }
  }
  obs_log()->info("Got {} filters for source: {}", filters.size(), source_name);
  co_return filters;
}

// Returns the value that was asked for once OBS accepts it; the filter is not read back.
fw::Task<bool> set_source_filter_enabled(std::string source_name, std::string filter_name, bool enabled,
                                       std::shared_ptr<AppState> state) {
  if (auto c = obs_connected_check(*state); !c) co_return Failure(c.error());
  json data = {{"sourceName", source_name}, {"filterName", filter_name}, {"filterEnabled", enabled}};
  auto op = request_or("SetSourceFilterEnabled", "Failed to set filter enabled", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  obs_log()->info("Set filter '{}' on source '{}' to {}", filter_name, source_name, enabled);
  co_return enabled;
}

fw::Task<std::string> get_source_screenshot(std::string source_name) {
  // Asks for a fixed 320 by 180 image, a 16:9 preview size.
  json data = {{"sourceName", source_name}, {"imageFormat", "png"}, {"imageWidth", 320}, {"imageHeight", 180}};
  auto op = request("GetSourceScreenshot", std::move(data));
  auto d = co_await std::move(op);
  if (!d) co_return Failure(d.error());
  const json* response = member(*d, "responseData");
  if (!response) co_return Failure(std::string("No responseData in response"));
  // The text is returned just as OBS sent it, without decoding.
  auto image = text_of(*response, "imageData");
  if (!image) co_return Failure(std::string("No imageData in response"));
  co_return *image;
}

}  // namespace corvane::obs
