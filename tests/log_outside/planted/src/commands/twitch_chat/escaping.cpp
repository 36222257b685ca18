// This module's print() escapes its whole line; its loggers do not.
void escaping(const Message& m) {
  print("💬 Chat: {} said: {}", m.username, m.message);  // allowed
  chat_log()->info("💬 Chat: {} said: {}", m.username, m.message);  // planted
}
