// Planted log lines for check-log-outside: each line marked "planted" must be
// named, each marked "allowed" must pass. Not compiled.
void planted(const Item& item, const Reply* reply, const std::string& text) {
  log()->info("[TTS] Processing: {} said '{}'", item.user_name, item.text);  // planted
  log()->info("TTS Redemption queued: {} - {}", log::outside(item.user_name), item.text);  // planted
  log->warn("Could not get followers: {}", reply->body);  // planted
  CORVANE_LOG_DEBUG(log, "Chat line: {}", message);  // planted
  log::print_progress("Speaking: " + text);  // planted
  print("🎯 Guess from {}: {}", username, log::outside(guess));  // planted
  log::warn_by_default(log::shell(), fmt::format("Held by {}", display_name));  // planted
  twitch_log()->error("{} - {}", prefix,  // planted
                      title);
  log()->info("[TTS] Processing: {} said '{}'", log::outside(item.user_name), log::outside(item.text));  // allowed
  log()->info("Added: {}", log::outside_some(item.title));  // allowed
  log::print_progress("Speaking: " + log::outside_text(text));  // allowed
  log()->info("{} words in {}", text.size(), item.message.length());  // allowed
  log()->error("Failed to read: {}", text.error());  // allowed
  log()->info("Mode {}", text);  // log: own text (a mode name) -- allowed
  log()->info("Failed: {}", failure.text("commands file"));  // allowed
  auto e = reply.error();  // allowed
  log()->info("said: {}", "message text");  // allowed
  // log()->info("{}", text); in a comment: allowed
}
