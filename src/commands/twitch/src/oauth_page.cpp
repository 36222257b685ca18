// The page the browser lands on after the Twitch authorization. The token is
// in the address fragment, which only the page's script can read.
#include <fmt/format.h>

#include "commands/twitch/oauth.hpp"

namespace corvane::twitch {

// Everything between the delimiters is sent to the browser as it stands. The script's request must
// match completion_token: the path "/complete", the token as first parameter and the state after
// it. encodeURIComponent escapes "&" and blanks, which would otherwise end a value early on the
// server's side. The address is relative, so the request returns to the port that served the page.
// A missing state is sent empty. Only status 200 shows "Connected!"; the 404 sent for a request
// without a valid token and state shows the connection error instead.
const std::string_view OAUTH_CALLBACK_PAGE = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<title>Corvane - Authorization</title>
<style>
  * { box-sizing: border-box; }
  body {
    margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
    background: linear-gradient(135deg, #0f0f1a 0%, #1a1a2e 50%, #16213e 100%);
    color: #fff; font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
  }
  .card {
    width: 100%; max-width: 420px; padding: 48px; text-align: center; border-radius: 24px;
    background: rgba(255, 255, 255, 0.05); backdrop-filter: blur(10px);
    border: 1px solid rgba(255, 255, 255, 0.1);
  }
  .logo { font-size: 64px; line-height: 1; margin-bottom: 16px; }
  h1 {
    font-size: 28px; font-weight: bold; margin: 0 0 16px;
    background: linear-gradient(135deg, #8b5cf6, #a855f7, #c084fc);
    -webkit-background-clip: text; background-clip: text; color: transparent;
  }
  .message { color: #22c55e; font-size: 16px; margin: 0 0 8px; }
  .sub { color: #94a3b8; font-size: 14px; margin: 0 0 24px; }
  .error { color: #ef4444; }
  #spinner {
    width: 32px; height: 32px; margin: 0 auto; border-radius: 50%;
    border: 3px solid rgba(139, 92, 246, 0.2); border-top-color: #8b5cf6;
    animation: spin 1s linear infinite;
  }
  @keyframes spin { to { transform: rotate(360deg); } }
</style>
</head>
<body>
<div class="card">
  <div class="logo" id="logo">✨</div>
  <h1>Authorization Complete!</h1>
  <p id="status" class="message">Connecting to Corvane...</p>
  <p id="substatus" class="sub">Please wait...</p>
  <div id="spinner"></div>
</div>
<script>
(function () {
  var params = new URLSearchParams(window.location.hash.replace(/^#/, ''));
  var token = params.get('access_token');
  var error = params.get('error');
  var state = params.get('state');
  // The token must not stay in the browser's history.
  if (window.location.hash) history.replaceState(null, '', window.location.pathname);
  console.log('OAuth callback - token present:', !!token, 'error:', error);
  var statusEl = document.getElementById('status');
  var subEl = document.getElementById('substatus');
  var spinner = document.getElementById('spinner');
  var logo = document.getElementById('logo');
  function show(text, sub, failed, emoji) {
    statusEl.textContent = text;
    statusEl.className = failed ? 'message error' : 'message';
    subEl.textContent = sub;
    spinner.style.display = 'none';
    logo.textContent = emoji;
  }
  if (error) {
    show('Authorization Failed', params.get('error_description') || error, true, '❌');
  } else if (token) {
    console.log('Sending token to app...');
    fetch('/complete?token=' + encodeURIComponent(token) + '&state=' + encodeURIComponent(state || ''))
      .then(function (response) {
        console.log('Token sent, response:', response.status);
        if (response.status === 200) {
          show('Connected!', 'You can close this window.', false, '🎉');
        } else {
          show('Connection Error', 'Corvane did not accept this sign-in (status ' + response.status +
               '). Please try again.', true, '⚠️');
        }
      })
      .catch(function (err) {
        console.error('Failed to send token:', err);
        show('Connection Error', (err && err.message) || 'Please try again.', true, '⚠️');
      });
  } else {
    show('No Token Received', 'Authorization may have been denied.', true, '❌');
  }
})();
</script>
</body>
</html>
)page";

// Builds the whole reply, headers and page, which RedirectServer keeps in page_ and writes to the
// first connection. Content-Length must be in bytes, and size() counts bytes: the emoji in the
// page take several each in UTF-8, so a count of characters would be too small and the browser
// would cut the page short. The page is passed as an argument and not made part of the format
// string, because fmt would read the braces of its CSS and script as replacement fields. The empty
// line before the last field ends the headers.
std::string oauth_page_answer() {
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: keep-alive\r\n\r\n{}",
                     OAUTH_CALLBACK_PAGE.size(), OAUTH_CALLBACK_PAGE);
}

}  // namespace corvane::twitch
