#pragma once
// The JSON bodies of the overlay's state routes: built anew per request from
// the sources; never failing (each has its fallback).
#include <string>

namespace corvane::overlay_server {

std::string wordle_overlay_state_json();
std::string chess_overlay_state_json();
std::string chat_overlay_state_json();
std::string notifications_state_json();
std::string music_overlay_state_json();
std::string tts_overlay_state_json();
std::string task_overlay_state_json();
std::string timers_state_json();
std::string timeline_state_json();
// {"x":..,"y":..,"winX":..,"winY":..}: the cursor and the notification window's origin.
std::string cursor_state_json();

}  // namespace corvane::overlay_server
