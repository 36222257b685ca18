#include "commands/twitch/twitch.hpp"
#include "dispatch/bindings.hpp"

namespace corvane::commands {

void bind_twitch(dispatch::Bindings& b) {
  using namespace twitch;
  using dispatch::arg;
  using dispatch::state;
  b.async("connect_twitch", connect_twitch, state<AppState>);
  b.async("connect_twitch_bot", connect_twitch_bot);
  b.async("create_poll", create_poll, state<AppState>, arg<CreatePollRequest>("request"));
  b.async("create_prediction", create_prediction, state<AppState>, arg<CreatePredictionRequest>("request"));
  b.async("create_twitch_clip", create_twitch_clip, state<AppState>);
  b.async("disconnect_twitch", disconnect_twitch, state<AppState>);
  b.async("disconnect_twitch_bot", disconnect_twitch_bot);
  b.async("end_poll", end_poll, state<AppState>, arg<std::string>("pollId"), arg<bool>("showResults"));
  b.async("get_channel_info", get_channel_info, state<AppState>);
  b.async("get_polls", get_polls, state<AppState>);
  b.async("get_predictions", get_predictions, state<AppState>);
  b.async("get_stream_delay", get_stream_delay, state<AppState>);
  b.async("get_stream_info", get_stream_info, state<AppState>);
  b.async("get_twitch_bot_status", get_twitch_bot_status);
  b.async("get_twitch_status", get_twitch_status, state<AppState>);
  b.async("resolve_prediction", resolve_prediction, state<AppState>, arg<std::string>("predictionId"),
          arg<std::string>("status"), arg<std::optional<std::string>>("winningOutcomeId"));
  b.async("restore_twitch", restore_twitch, state<AppState>);
  b.async("restore_twitch_bot", restore_twitch_bot);
  b.async("search_categories", search_categories, state<AppState>, arg<std::string>("query"));
  b.async("set_stream_delay", set_stream_delay, state<AppState>, arg<std::uint32_t>("delaySeconds"));
  b.async("update_channel_info", update_channel_info, state<AppState>, arg<std::optional<std::string>>("title"),
          arg<std::optional<std::string>>("gameId"), arg<std::optional<std::vector<std::string>>>("tags"));
}

}  // namespace corvane::commands
