// Planted forms for check-co-await: each line marked "planted" must be named,
// each marked "allowed" must pass. Not compiled.
asio::awaitable<void> planted() {
  co_await send(connection, {op::request, data});  // planted
  auto r = co_await helix_send(token, {http::Method::Get, "/helix/streams", query, {}});  // planted
  co_await run_blocking([&] { return read_all(path); });  // planted
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>([this](auto h) { h(); },  // planted
                                                                                      boost::asio::use_awaitable);
  co_await write_text(std::string("PING"));  // planted
  co_await post_json(json{{"a", 1}});  // planted
  if (co_await connection->send(std::vector<char>(4))) co_return;  // planted
  co_await send_line(t + "!");  // planted
  co_await send_line(fmt::format("{} left", name));  // planted
  co_await post_json(json::parse(body));  // planted
  co_await post(make_body());  // planted
  co_await post(client, request.body());  // planted
  co_await sleep_for(base * (1 << attempt));  // planted
  co_await say(known ? name : "someone");  // planted
  co_await say(known ? name : fallback());  // planted
  co_await take(static_cast<std::string>(v));  // planted
  co_await take((std::string)v);  // planted
  co_await take(*make_unique(v));  // planted
  co_await say("hello"s);  // planted
  lines.push([name]() -> fw::Task<void> { co_await say(name); });  // planted
  line.push([&, text = std::move(text)]() -> asio::awaitable<void> {  // planted
    auto sent = say(text);
    co_await std::move(sent);
  });
  co_await take(known ? named : other);  // allowed
  co_await sleep_for(static_cast<int>(n));  // allowed
  co_await take(static_cast<const Owned&>(named));  // allowed
  co_await say("hello"sv);  // allowed
  lines.push([]() -> fw::Task<void> { co_await say("x"); });  // allowed
  auto plus_one = [this](int x) { return x + base; };  // allowed
  auto later = [&] { return std::vector<int>(3); };  // allowed
  co_await sleep_for(chat_timings().keepalive);  // allowed
  co_await sleep_for(std::min(left, step));  // allowed
  co_await socket->write_text(std::move(text));  // allowed
  auto op = send(connection, {op::request, data});  // allowed
  co_await std::move(op);  // allowed
  co_await lock.async_send(boost::system::error_code{}, asio::as_tuple(asio::use_awaitable));  // allowed
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));  // allowed
  co_await get_listing(state, "lights {", "Failed: {}");  // allowed
  co_await sleep_for(std::chrono::milliseconds(50));  // allowed
  auto guard = co_await slots[index].mutex.lock();  // allowed
  // co_await send(connection, {op::request, data}); in a comment: allowed
  if (co_await reconnect() && names.size() < limit) ready = {1, 2};  // allowed
}
